#include "update/download_protocol.h"

#include <algorithm>
#include <optional>

#include "query/text.h"

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, at least one. Values above the largest file size saturate just
// beyond it: they are all refused the same way.
constexpr std::int64_t kTooBig = AnswerHeadReader::kMaxFileSize + 1;

std::optional<std::int64_t> takeNumber(std::string_view& s) {
  std::size_t i = 0;
  std::int64_t value = 0;
  while (i < s.size() && isDigit(s[i])) {
    value = std::min<std::int64_t>(value * 10 + (s[i] - '0'), kTooBig);
    ++i;
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return value;
}

std::optional<std::int64_t> plainNumber(std::string_view s) {
  const auto value = takeNumber(s);
  if (!value || !s.empty()) return std::nullopt;
  return value;
}

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> completeLength;  // absent for "*"
};

// "bytes first-last/complete" or "bytes first-last/*".
std::optional<ContentRange> parseContentRange(std::string_view s) {
  constexpr std::string_view unit = "bytes ";
  if (s.size() < unit.size() || !equalsIgnoringAsciiCase(s.substr(0, unit.size()), unit)) return std::nullopt;
  s.remove_prefix(unit.size());
  ContentRange r;
  const auto first = takeNumber(s);
  if (!first || s.empty() || s.front() != '-') return std::nullopt;
  s.remove_prefix(1);
  const auto last = takeNumber(s);
  if (!last || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  r.first = *first;
  r.last = *last;
  if (s == "*") return r;
  r.completeLength = plainNumber(s);
  if (!r.completeLength) return std::nullopt;
  return r;
}

}  // namespace

DownloadAddress parseDownloadAddress(std::string_view address) {
  DownloadAddress a;
  // The server part is the third piece of the address split at "/".
  std::string_view server;
  const std::size_t first = address.find('/');
  const std::size_t second = first == std::string_view::npos ? first : address.find('/', first + 1);
  if (second != std::string_view::npos) {
    const std::size_t third = address.find('/', second + 1);
    server = address.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
  }
  const std::size_t colon = server.find(':');
  if (colon == std::string_view::npos) {
    a.host = std::string(server);
    a.serverText = a.host;
  } else {
    a.host = std::string(server.substr(0, colon));
    a.port = static_cast<std::uint16_t>(textToInt(server.substr(colon + 1)));
    a.serverText = a.host + ":" + std::to_string(a.port);
  }
  a.requestPath = std::string(address);
  const std::string prefix = "http://" + a.serverText + "/";
  if (const std::size_t at = a.requestPath.find(prefix); at != std::string::npos)
    a.requestPath.erase(at, prefix.size());
  return a;
}

bool isUsableDownloadAddress(std::string_view address) {
  constexpr std::string_view scheme = "http://";
  if (address.size() <= scheme.size() || !equalsIgnoringAsciiCase(address.substr(0, scheme.size()), scheme))
    return false;
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  std::string_view server = address.substr(scheme.size());
  server = server.substr(0, server.find('/'));
  const std::size_t colon = server.find(':');
  if (server.substr(0, colon).empty()) return false;
  if (colon == std::string_view::npos) return true;
  const std::optional<std::int64_t> port = plainNumber(server.substr(colon + 1));
  return port && *port >= 1 && *port <= 65535;
}

std::string freshRequest(const DownloadAddress& address) {
  return "GET /" + address.requestPath + " HTTP/1.1\r\n" +
         "Accept: */*\r\n"
         "Accept-Language: zh-cn\r\n"
         "Host: " +
         address.serverText + "\r\n" + "Connection: Keep-Alive\r\n" + "\r\n\r\n";
}

std::string resumeRequest(const DownloadAddress& address, std::int64_t offset) {
  return "GET /" + address.requestPath + " HTTP/1.1\r\n" + "Host: " + address.serverText + "\r\n" +
         "Accept: */*\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
         "Range: bytes=" +
         std::to_string(offset) + "-\r\n" +
         "Pragma: no-cache\r\n"
         "Cache-Control: no-cache\r\n"
         "Connection: close" +
         "\r\n\r\n";
}

HeadState AnswerHeadReader::feed(std::string_view piece) {
  if (m_state != HeadState::Incomplete) return m_state;
  // A marker may straddle the previous piece and this one.
  const std::size_t searchFrom = m_gathered.size() >= 3 ? m_gathered.size() - 3 : 0;
  m_gathered.append(piece);

  if (!m_statusJudged) {
    const std::size_t lineEnd = m_gathered.find("\r\n", searchFrom);
    if (lineEnd != std::string::npos) {
      m_statusJudged = true;
      m_state = judgeStatusLine(std::string_view(m_gathered).substr(0, lineEnd));
      if (m_state != HeadState::Incomplete) return m_state;
    }
  }

  const std::size_t blank = m_gathered.find("\r\n\r\n", searchFrom);
  if (blank == std::string::npos) {
    if (m_gathered.size() >= kMaxHeadSize) m_state = HeadState::Refused;
    return m_state;
  }
  m_headSize = blank + 4;
  if (m_headSize > kMaxHeadSize) return m_state = HeadState::Refused;
  // The header lines between the status line and the blank line, each ending in "\r\n".
  const std::size_t fieldsStart = m_gathered.find("\r\n") + 2;
  m_state = judgeHead(std::string_view(m_gathered).substr(fieldsStart, blank + 2 - fieldsStart));
  return m_state;
}

std::string_view AnswerHeadReader::bodyPart() const {
  if (m_state != HeadState::Accepted) return {};
  return std::string_view(m_gathered).substr(m_headSize);
}

// "HTTP/1.1 " and three digits, then a space or the end of the line. Only
// the line's start counts: a body that merely contains "HTTP/1.1 200" is no answer.
HeadState AnswerHeadReader::judgeStatusLine(std::string_view line) {
  constexpr std::string_view version = "HTTP/1.1 ";
  if (line.size() < version.size() + 3 || line.substr(0, version.size()) != version) return HeadState::Refused;
  const std::string_view code = line.substr(version.size(), 3);
  if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2])) return HeadState::Refused;
  if (line.size() > version.size() + 3 && line[version.size() + 3] != ' ') return HeadState::Refused;
  m_status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (m_status == 416) return HeadState::RangeRefused;
  // Only the whole file or the rest of it is a file: any other answer, a 204 among them, is none.
  if (m_status != 200 && m_status != 206) return HeadState::Refused;
  return HeadState::Incomplete;
}

HeadState AnswerHeadReader::judgeHead(std::string_view fields) {
  std::optional<std::int64_t> length;
  bool lengthBroken = false;
  bool transferCoding = false;
  std::optional<std::string_view> range;
  bool rangeConflict = false;

  while (!fields.empty()) {
    const std::size_t end = fields.find("\r\n");
    const std::string_view line = fields.substr(0, end);
    fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 2);
    // Folded continuation lines and lines without a name carry nothing we use.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (equalsIgnoringAsciiCase(name, "Content-Length")) {
      const auto v = plainNumber(value);
      if (!v || (length && *length != *v)) lengthBroken = true;
      if (v) length = v;
    } else if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
      transferCoding = true;  // the body is framed, not the file's bytes
    } else if (equalsIgnoringAsciiCase(name, "Content-Range")) {
      if (range && *range != value) rangeConflict = true;
      range = value;
    }
  }

  // An empty body is no archive.
  if (transferCoding || lengthBroken || !length || *length == 0) return HeadState::LengthUnusable;
  const std::int64_t start = m_status == 206 ? m_offset : 0;
  if (*length > kMaxFileSize - start) return HeadState::LengthUnusable;
  if (m_status == 206) {
    const auto r = range && !rangeConflict ? parseContentRange(*range) : std::nullopt;
    if (!r || r->first != m_offset || r->last < r->first || r->last - r->first + 1 != *length ||
        (r->completeLength && *r->completeLength != r->last + 1)) {
      return HeadState::RangeRefused;
    }
  }
  m_bodyStart = start;
  m_contentLength = *length;
  return HeadState::Accepted;
}

}  // namespace quorvane
