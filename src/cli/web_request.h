#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// What the web view reads of a request before anything else does: where its
// head ends, whether the head is well formed and what of it the HTTP library
// may see, the token a link carries, a cookie, a bearer token. All of it comes
// from anyone who can reach the port: pure functions, fuzzed.

enum class HeadFraming {
  Incomplete,  // no blank line yet, within the cap
  Complete,    // headLength bytes are the head, its blank line included
  TooLarge,    // no blank line within the cap
};

struct FramedHead {
  HeadFraming framing = HeadFraming::Incomplete;
  std::size_t headLength = 0;
  std::size_t scanned = 0;  // where the next call may resume when more has come in
};

// The head at the start of what a connection sent (lines end with CR LF or LF).
// resumeAt: the `scanned` of the call before on the same bytes and more.
FramedHead frameHead(std::string_view received, std::size_t cap, std::size_t resumeAt = 0);

// A whole head checked line by line before the HTTP library parses it, so
// that no malformed or hostile line reaches the library's parser: a request
// line "METHOD TARGET HTTP/1.x", then "Name: value" lines, each ending in
// CR LF; a name of token characters right before its colon; no control
// character in a value; no folded line.
inline constexpr std::size_t kMaxTargetBytes = 2048;
inline constexpr std::size_t kMaxHeaderFields = 100;
struct CheckedHead {
  // 0: taken. Else the status refusing it: 400 (not well formed), 413 (it
  // announces a body: nothing here takes one), 414 (a target longer than
  // kMaxTargetBytes), 431 (more than kMaxHeaderFields fields).
  int refusal = 0;
  // When taken: the head as the library reads it, without the fields nothing
  // here honours: Range and If-Range (every answer is whole: the library
  // would build a copy of the body for each range asked), Expect (no body is
  // taken, so none is awaited) and the names the library sets itself.
  std::string head;
};
CheckedHead checkHead(std::string_view head);

// A request target split for the token link: the path, the token of a
// "token=" parameter (percent-decoded; the last one counts) and where to send
// the browser once the cookie is set: the same target without any token
// parameter, always a path on this site ("/" when the target is not one).
struct TargetToken {
  std::optional<std::string> token;
  std::string withoutToken;
};
TargetToken splitTargetToken(std::string_view target);

// The value of a cookie in a Cookie header; nothing when it is absent.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// The token of "Authorization: Bearer TOKEN" (the scheme in any case).
std::optional<std::string> bearerToken(std::string_view header);

// Whether text could be a token at all (its length and alphabet): anything
// else is refused before it is hashed or compared.
bool looksLikeToken(std::string_view text);

}  // namespace quorvane
