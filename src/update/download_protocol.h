#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The HTTP/1.1 pieces of the update download: the address, the two requests
// and the head of the answer. No sockets and no files here.
namespace quorvane {

// "http://" host, an optional ":" and port, "/" and a path.
struct DownloadAddress {
  std::string host;
  std::uint16_t port = 80;
  // The Host line: the host alone without a port in the address, else host:port.
  std::string serverText;
  // The address without its first "http://" + serverText + "/".
  std::string requestPath;
};

DownloadAddress parseDownloadAddress(std::string_view address);

// An address the engine may connect to: "http://", a host, a port from 1 to
// 65535 when one is written, and no control character or blank anywhere (they
// would end the request line and start lines of their own).
bool isUsableDownloadAddress(std::string_view address);

// The request for a file not yet begun (connection kept alive) and the one
// that asks for the bytes from offset on (connection closed after).
std::string freshRequest(const DownloadAddress& address);
std::string resumeRequest(const DownloadAddress& address, std::int64_t offset);

enum class HeadState {
  Incomplete,      // the blank line after the head has not come yet
  Accepted,        // a 20x answer whose body can be stored and checked
  Refused,         // not "HTTP/1.1 200" or "206" (redirects, errors, 204, HTTP/1.0), or a head beyond the size limit
  RangeRefused,    // 416, or a 206 that does not continue the file at the offset asked for
  LengthUnusable,  // Content-Length missing, malformed, negative, conflicting, 0, or 2 GB and more; or a transfer
                   // coding
};

// Gathers the head of an answer from the pieces as they arrive (it may come
// split) and judges it. Whatever follows the blank line is body.
class AnswerHeadReader {
 public:
  // offset: where a resume asked the file to continue; 0 for a fresh request.
  explicit AnswerHeadReader(std::int64_t offset) : m_offset(offset) {}

  HeadState feed(std::string_view piece);
  HeadState state() const { return m_state; }

  int status() const { return m_status; }
  // When Accepted: the file position the body starts at (the offset for a
  // 206, 0 when the whole file comes) and the body's announced length.
  std::int64_t bodyStart() const { return m_bodyStart; }
  std::int64_t contentLength() const { return m_contentLength; }
  // When Accepted: the body bytes that came with the head.
  std::string_view bodyPart() const;

  static constexpr std::size_t kMaxHeadSize = 64 * 1024;
  // The sizes are signed 32-bit figures.
  static constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;

 private:
  HeadState judgeStatusLine(std::string_view line);
  HeadState judgeHead(std::string_view fields);

  std::int64_t m_offset;
  std::string m_gathered;
  std::size_t m_headSize = 0;
  bool m_statusJudged = false;
  HeadState m_state = HeadState::Incomplete;
  int m_status = 0;
  std::int64_t m_bodyStart = 0;
  std::int64_t m_contentLength = 0;
};

}  // namespace quorvane
