/*
 * Screens raw HTTP request heads and reads the access token from them. frameHead is called on the
 * bytes received so far, with its last `resumeAt`, until it reports Complete. Then checkHead takes
 * exactly the framed bytes and either refuses them with a status or returns a rebuilt head of
 * vetted lines only. The other functions read a token from the target's query, a cookie or an
 * Authorization header, and looksLikeToken checks its shape.
 */
#include "cli/web_request.h"

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

// Case is folded byte by byte in ASCII; the cast keeps bytes above 0x7F valid for tolower.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, HTTP's optional whitespace.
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

// "%XX" becomes its byte and "+" a space; a "%" without two hex digits stays as it is. For
// example, "a%2Fb+c" gives "a/b c".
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
  // "//host" and "/\host" would be read by browsers as another site, so both are refused, as is
  // any byte outside 0x21..0x7E.
  if (path.empty() || path.front() != '/' || path.starts_with("//") || path.starts_with("/\\")) return false;
  return std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
}

// RFC 9110's token: what a method and a field's name are made of.
bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Fields the library would act on though nothing here wants it to, and the
// names it fills in itself (a client's own would come first).
constexpr const char* kUnread[] = {"Range",       "If-Range",   "Expect",    "REMOTE_ADDR",
                                   "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

}  // namespace

// Returns the framing, the length of the head and where the next call should resume. Resuming 2
// bytes back re-finds a line break that ended the last read, as in "...\r\n" followed by "\r\n".
FramedHead frameHead(std::string_view received, std::size_t cap, std::size_t resumeAt) {
  // A blank line is a line break followed by another (CR LF or LF); the search
  // resumes a little before where the last one stopped, so bytes that trickle in
  // are looked at about once.
  std::size_t end = std::string_view::npos;
  std::size_t at = received.find('\n', resumeAt > 2 ? resumeAt - 2 : 0);
  // Only line breaks before `cap` are examined; a blank line found near cap can still end past it.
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
  // A head ending past cap, or no end yet with cap bytes already in, is TooLarge; anything short
  // of that is Incomplete. With cap 8192, an end at 8200 is TooLarge.
  if (end == std::string_view::npos || end > cap) {
    const bool tooLarge = received.size() >= cap || end != std::string_view::npos;
    return {tooLarge ? HeadFraming::TooLarge : HeadFraming::Incomplete, 0, received.size()};
  }
  return {HeadFraming::Complete, end, end};
}

CheckedHead checkHead(std::string_view head) {
  const auto refused = [](int status) { return CheckedHead{status, {}}; };
  CheckedHead out;
  out.head.reserve(head.size());
  std::size_t from = 0;
  std::size_t fields = 0;
  for (bool requestLine = true;; requestLine = false) {
    const std::size_t end = head.find('\n', from);
    // Every line must end in CR LF, though frameHead also accepts a bare LF. end == from is
    // refused first, so head[end - 1] never reads before the start.
    if (end == std::string_view::npos || end == from || head[end - 1] != '\r') return refused(400);
    const std::string_view line = head.substr(from, end - 1 - from);
    from = end + 1;
    // An empty first line falls through to the request-line check and is refused there.
    if (line.empty() && !requestLine) break;
    if (requestLine) {
      const std::size_t methodEnd = line.find(' ');
      const std::size_t targetEnd = methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
      if (targetEnd == std::string_view::npos) return refused(400);
      const std::string_view method = line.substr(0, methodEnd);
      const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
      // The version is everything after the second space, so a third space makes it fail the exact
      // comparison.
      const std::string_view version = line.substr(targetEnd + 1);
      if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar)) return refused(400);
      if (target.size() > kMaxTargetBytes) return refused(414);
      if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        return refused(400);
      }
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return refused(400);
      out.head.append(line).append("\r\n");
      continue;
    }
    // A line that begins with a space or a tab continues the one before (obs-fold): refused, as a line without a colon.
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return refused(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return refused(400);
    if (!std::all_of(value.begin(), value.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u == '\t' || (u >= 0x20 && u != 0x7F);
        })) {
      return refused(400);
    }
    if (++fields > kMaxHeaderFields) return refused(431);
    // Neither chunked bodies nor bodies of any length are accepted: Transfer-Encoding is refused
    // outright, and Content-Length passes only when all its digits are zero, as in "0" or "000".
    if (equalsIgnoringCase(name, "transfer-encoding")) return refused(413);
    if (equalsIgnoringCase(name, "content-length")) {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return refused(400);
      if (value.find_first_not_of('0') != std::string_view::npos) return refused(413);
    }
    // These fields are dropped from the rebuilt head and not refused.
    if (std::any_of(std::begin(kUnread), std::end(kUnread),
                    [&](const char* n) { return equalsIgnoringCase(name, n); })) {
      continue;
    }
    out.head.append(name).append(": ").append(value).append("\r\n");
  }
  // Bytes after the blank line are refused, so the caller must pass exactly the framed head.
  if (from != head.size()) return refused(400);
  out.head.append("\r\n");
  return out;
}

// For example, "/item/3?token=abc&x=1#f" gives token "abc" and "/item/3?x=1". The fragment is
// dropped, empty parts are skipped and the last "token" wins. The name is compared after decoding,
// so "%74oken" counts too, and "token" without "=" yields an empty token.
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
    // `<=` lets the final part, with no "&" after it, be read; `from` then passes the end.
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
  // A path that is not local becomes "/", and the kept query is added only if it would also pass
  // as a local path.
  out.withoutToken = isLocalPath(path) ? std::string(path) : "/";
  if (!kept.empty() && isLocalPath("/" + kept)) out.withoutToken += "?" + kept;
  return out;
}

// Names are compared exactly, case included, after trimming; surrounding quotes are removed from
// the value.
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
  // The scheme is matched without regard to case; the rest, trimmed, is the token, so "Bearer
  // abc" gives "abc".
  if (space == std::string_view::npos || !equalsIgnoringCase(header.substr(0, space), "bearer")) return std::nullopt;
  const std::string_view token = trimmed(header.substr(space + 1));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool looksLikeToken(std::string_view text) {
  // Accepts 8 to 128 characters of letters, digits, "_" and "-".
  if (text.size() < 8 || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace quorvane
