#include "cli/web_request.h"

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// A path the browser may be sent to: on this site, printable ASCII only (no
// line break can reach the Location header, no "//host" leaves the site).
bool isLocalPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//") || path.starts_with("/\\")) return false;
  return std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
}

}  // namespace

FramedHead frameHead(std::string_view received, std::size_t cap, std::size_t resumeAt) {
  // A blank line is a line break followed by another (CR LF or LF); the search
  // resumes a little before where the last one stopped, so bytes that trickle in
  // are looked at about once.
  std::size_t end = std::string_view::npos;
  std::size_t at = received.find('\n', resumeAt > 2 ? resumeAt - 2 : 0);
  for (; at != std::string_view::npos && at < cap; at = received.find('\n', at + 1)) {
    if (at + 1 < received.size() && received[at + 1] == '\n') {
      end = at + 2;
      break;
    }
    if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') {
      end = at + 3;
      break;
    }
  }
  if (end == std::string_view::npos || end > cap) {
    const bool tooLarge = received.size() >= cap || end != std::string_view::npos;
    return {tooLarge ? HeadFraming::TooLarge : HeadFraming::Incomplete, 0, received.size()};
  }
  const std::string_view head = received.substr(0, end);
  // The header lines after the request line: a body is announced by either field.
  std::size_t from = head.find('\n') + 1;
  while (from < head.size()) {
    std::size_t to = head.find('\n', from);
    std::string_view line = head.substr(from, to - from);
    from = to + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "transfer-encoding")) return {HeadFraming::HasBody, end, end};
    if (equalsIgnoringCase(name, "content-length") && value.find_first_not_of('0') != std::string_view::npos) {
      return {HeadFraming::HasBody, end, end};
    }
  }
  return {HeadFraming::Complete, end, end};
}

TargetToken splitTargetToken(std::string_view target) {
  TargetToken out;
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  std::string kept;
  if (mark != std::string_view::npos) {
    std::string_view query = target.substr(mark + 1);
    const std::size_t fragment = query.find('#');
    query = query.substr(0, fragment);
    std::size_t from = 0;
    while (from <= query.size()) {
      const std::size_t amp = std::min(query.find('&', from), query.size());
      const std::string_view part = query.substr(from, amp - from);
      from = amp + 1;
      if (part.empty()) continue;
      const std::size_t eq = part.find('=');
      if (percentDecoded(part.substr(0, eq)) == "token") {
        out.token = eq == std::string_view::npos ? std::string() : percentDecoded(part.substr(eq + 1));
        continue;
      }
      kept += (kept.empty() ? "" : "&") + std::string(part);
    }
  }
  out.withoutToken = isLocalPath(path) ? std::string(path) : "/";
  if (!kept.empty() && isLocalPath("/" + kept)) out.withoutToken += "?" + kept;
  return out;
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  std::optional<std::string> found;
  std::size_t from = 0;
  while (from <= header.size()) {
    const std::size_t semicolon = std::min(header.find(';', from), header.size());
    const std::string_view pair = trimmed(header.substr(from, semicolon - from));
    from = semicolon + 1;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || trimmed(pair.substr(0, eq)) != name) continue;
    std::string_view value = trimmed(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!found) found = std::string(value);  // the first one: the most specific path, as browsers send them
  }
  return found;
}

std::optional<std::string> bearerToken(std::string_view header) {
  header = trimmed(header);
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos || !equalsIgnoringCase(header.substr(0, space), "bearer")) return std::nullopt;
  const std::string_view token = trimmed(header.substr(space + 1));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool looksLikeToken(std::string_view text) {
  if (text.size() < 8 || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace quorvane
