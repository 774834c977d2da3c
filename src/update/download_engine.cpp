#include "update/download_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/plain_files.h"
#include "core/shutdown.h"
#include "net/socket_client.h"
#include "query/text.h"
#include "update/download_protocol.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Each read takes what has come up to this much: every read is a system call,
// and one per 8 KB cost a fifth of the speed where calls are dear (a virtual machine).
constexpr std::size_t kPieceBytes = 256u << 10;

std::atomic<std::int32_t> g_receiveTimeoutSeconds{kDownloadStallSeconds};
std::atomic<std::int32_t> g_deadlineSeconds{kDownloadDeadlineSeconds};

// The connection is closed on every way out.
struct CloseAtEnd {
  SocketClient& socket;
  ~CloseAtEnd() { socket.Close(); }
};

// The temporary file, written at its end.
class AppendFile {
 public:
  ~AppendFile() { close(); }

  // Never through a link, and only into a regular file.
  bool open(const std::string& path, bool startOver) {
    m_fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (startOver ? O_TRUNC : 0), 0644);
    struct stat info {};
    if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) close();
    return m_fd >= 0;
  }

  bool append(std::string_view bytes) { return writeAll(m_fd, bytes); }

  bool close() {
    if (m_fd < 0) return true;
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    return ok;
  }

 private:
  int m_fd = -1;
};

void removeFile(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Whatever stands at the path that is not a regular file (a link, a folder, a
// pipe) goes, so the download starts afresh there. True when a regular file is left.
bool onlyARegularFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  return false;
}

std::int32_t asFigure(std::int64_t value) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, AnswerHeadReader::kMaxFileSize));
}

}  // namespace

void setDownloadReceiveTimeoutForTesting(std::int32_t seconds) {
  g_receiveTimeoutSeconds = seconds > 0 ? seconds : kDownloadStallSeconds;
}

void setDownloadDeadlineForTesting(std::int32_t seconds) {
  g_deadlineSeconds = seconds > 0 ? seconds : kDownloadDeadlineSeconds;
}

DownloadResult Update_DownloadFile(std::string_view address, const std::string& targetPath,
                                   std::atomic<std::int32_t>& totalSize, std::atomic<std::int32_t>& bytesDone,
                                   std::int32_t writeThreshold) {
  if (!isUsableDownloadAddress(address)) return DownloadResult::BadAddress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_deadlineSeconds.load());
  const auto inTime = [&] { return !shutdownRequested() && std::chrono::steady_clock::now() < deadline; };
  const DownloadAddress server = parseDownloadAddress(address);
  SocketClient& socket = socketClient();
  CloseAtEnd closeAtEnd{socket};
  if (!socket.Create()) return DownloadResult::SocketFailed;
  if (!socket.Bind(0)) return DownloadResult::BindFailed;
  if (!socket.Connect(server.host, server.port)) return DownloadResult::ConnectFailed;

  const std::string temp = targetPath + ".tmp";
  std::error_code error;
  const bool resume = onlyARegularFile(temp);
  std::int64_t oldSize = 0;
  if (resume) {
    const auto size = fs::file_size(temp, error);
    // A piece the 32-bit figures cannot continue is of no use to any later run either.
    if (error || size > static_cast<std::uintmax_t>(AnswerHeadReader::kMaxFileSize)) {
      removeFile(temp);
      return DownloadResult::SizeMismatch;
    }
    oldSize = static_cast<std::int64_t>(size);
  }
  const std::string request = resume ? resumeRequest(server, oldSize) : freshRequest(server);
  if (!socket.Send(utf8ToGbk(request))) return DownloadResult::SendFailed;

  const std::int32_t timeout = g_receiveTimeoutSeconds.load();
  AnswerHeadReader head(oldSize);
  std::string piece;
  while (head.state() == HeadState::Incomplete && inTime() && socket.Receive(piece, timeout, kPieceBytes)) {
    head.feed(piece);
  }
  if (head.state() == HeadState::Incomplete && !inTime()) return DownloadResult::TimedOut;

  switch (head.state()) {
    case HeadState::Accepted:
      break;
    case HeadState::Refused:
      return DownloadResult::NotAccepted;
    case HeadState::RangeRefused:
      // The server will not continue this piece; the next run starts afresh.
      removeFile(temp);
      return DownloadResult::NotAccepted;
    case HeadState::Incomplete:
    case HeadState::LengthUnusable:
      // Without a size announced nothing can be checked, so nothing is kept.
      removeFile(temp);
      return DownloadResult::SizeMismatch;
  }

  // A 206 continues the temporary file; any other 20x brings the whole file.
  const std::int64_t start = head.bodyStart();
  const std::int64_t total = start + head.contentLength();
  totalSize = asFigure(total);

  AppendFile file;
  bool written = file.open(temp, start == 0);
  const std::string_view firstBody = head.bodyPart();
  written = written && file.append(firstBody);
  std::int64_t done = start + static_cast<std::int64_t>(firstBody.size());
  bytesDone = asFigure(done);

  const std::size_t threshold = static_cast<std::size_t>(std::max<std::int32_t>(writeThreshold, 0));
  std::string pending;
  // Leaves at exactly the announced size without waiting for a kept-alive
  // connection to close, and at once when more came than announced.
  while (written && done < total && inTime() && socket.Receive(piece, timeout, kPieceBytes)) {
    if (pending.empty() && piece.size() >= threshold) {
      written = file.append(piece);  // a piece large enough is written as it came, not copied first
    } else {
      pending += piece;
      if (pending.size() >= threshold) {
        written = file.append(pending);
        pending.clear();
      }
    }
    done += static_cast<std::int64_t>(piece.size());
    bytesDone = asFigure(done);
  }
  if (written && !pending.empty()) written = file.append(pending);
  written = file.close() && written;
  socket.Close();
  // Cut off by the deadline or the end of the program: what came is kept for a later resume.
  if (written && done < total && !inTime()) return DownloadResult::TimedOut;

  const auto size = fs::file_size(temp, error);
  if (written && !error && static_cast<std::int64_t>(size) == total) {
    onlyARegularFile(targetPath);         // a link or folder in the way goes, not what it points to
    fs::rename(temp, targetPath, error);  // replaces an older target
    if (!error) return DownloadResult::Complete;
  }
  removeFile(temp);
  return DownloadResult::SizeMismatch;
}

}  // namespace quorvane
