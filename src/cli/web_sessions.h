#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/web_tokens.h"

namespace quorvane {

// One session as the file keeps it, under the hash of its value.
struct WebSession {
  TokenHash token{};  // the hash of the token that opened it
  EpochMs created = 0;
  EpochMs ends = 0;
  bool operator==(const WebSession&) const = default;
};
using WebSessionTable = std::map<TokenHash, WebSession>;

// The sessions file's text. A line that cannot be read is a session less (a
// session only ever lets in beside a valid token); at most kMaxSessions.
WebSessionTable parseSessionFile(std::string_view text);
std::string sessionFileText(const WebSessionTable& sessions);

// What a browser's cookie holds: a session, never a token. Browsers send a
// host's cookies to every port of it, so any other web program on the same
// machine sees the cookie; a token there would open the API as long as it
// lives. A session is a random value of its own that stands for the token
// that opened it: it lets in only while that token does (revoked or expired,
// its sessions end with it), for 30 days at most, and the sessions are
// bounded in number, per token and in all (the oldest make room). The file
// in the data folder keeps only their hashes, so a restart keeps the phones
// in and reading the file lets nobody in. Any thread.
class WebSessions {
 public:
  static constexpr EpochMs kLifetimeMs = 30LL * 24 * 3600 * 1000;
  static constexpr std::size_t kMaxSessions = 1024;
  static constexpr std::size_t kMaxPerToken = 16;

  WebSessions(std::filesystem::path file, WebTokenChecker& tokens);

  struct Opened {
    std::string value;  // for the cookie
    EpochMs ends = 0;
  };
  // A new session for a valid token (an empty value when the system gives no randomness). Kept in memory when the
  // file cannot be written.
  Opened open(const TokenHash& token, EpochMs now);
  // Whether the cookie's value is a session that lets in now; one that ended is forgotten.
  bool admits(std::string_view value, EpochMs now);

 private:
  void dropOldest(const TokenHash* ofToken);

  std::filesystem::path m_file;
  WebTokenChecker& m_tokens;
  std::mutex m_mutex;
  WebSessionTable m_sessions;
};

// A session's value: "qs_" and 43 characters of base64url (32 random bytes).
std::string newSessionText();

}  // namespace quorvane
