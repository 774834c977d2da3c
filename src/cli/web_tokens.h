#pragma once

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

// The web view's tokens. A token is shown once, when it is made; the file in
// the data folder keeps only its hash (BLAKE2b-256: a token is 32 random bytes,
// so no salt or slow hash is needed), with a name the owner chose, when it was
// made and when it ends. Revoking removes the line; the running monitor sees
// the file change and checks against it from the next request on.

using TokenHash = std::array<unsigned char, 32>;

struct WebToken {
  std::string name;
  TokenHash hash{};
  EpochMs created = 0;
  std::optional<EpochMs> expires;
  bool operator==(const WebToken&) const = default;
};

inline constexpr const char* kWebTokensFileName = "web-tokens";
inline constexpr std::size_t kMaxTokenNameBytes = 64;
inline constexpr int kMaxTokenDays = 3650;

// A token to hand out: "qv_" and 43 characters of base64url (32 random bytes).
std::string newTokenText();
// 32 random bytes in base64url after the prefix; empty when the system gives no randomness.
std::string randomKeyText(std::string_view prefix);
TokenHash tokenHash(std::string_view token);
// Why a name cannot be a token's name (empty, too long, a control character,
// not UTF-8); empty when it can.
std::string tokenNameProblem(std::string_view name);

// A token's hash as the files write it (64 lower-case hex digits), and back.
std::string tokenHashHex(const TokenHash& hash);
std::optional<TokenHash> tokenHashFromHex(std::string_view hex);
// Milliseconds since 1970 as the files write them (digits only).
std::optional<EpochMs> epochMsFromText(std::string_view digits);

// A file that gives access (the tokens, the sessions), read as a careful
// program reads it: a regular file, not a link, owned by this user or root,
// and one nobody else may write. Whoever may write it could let himself in,
// so such a file is refused whole, as sshd refuses an authorized_keys others
// may write. One that others may only read holds nothing that opens the view
// (hashes), so it is taken, and mended to 0600 so the names and dates stay
// the owner's. `what` names the file in the texts (令牌文件).
struct AccessFileText {
  std::optional<std::string> text;  // none: missing (problem empty) or refused
  std::string problem;              // why it is refused, for the owner
  std::string mended;               // that its mode was narrowed, for the owner
};
AccessFileText readAccessFile(const std::filesystem::path& file, std::string_view what);
// The lines of such a file that say something (neither blank nor a # comment),
// each with its number from 1 and its fields (separated by tabs).
struct AccessFileLine {
  int number = 0;
  std::vector<std::string_view> fields;
};
std::vector<AccessFileLine> accessFileLines(std::string_view text);

// The file's text. A line that cannot be read makes the whole file unreadable
// (nothing is guessed about a file that gives access); `problem` says where.
std::optional<std::vector<WebToken>> parseTokenFile(std::string_view text, std::string* problem = nullptr);
std::string tokenFileText(const std::vector<WebToken>& tokens);

// The data folder's token file, read and changed by the `web token` commands
// while a monitor may be reading it. Changes take a lock of their own (never
// the data folder's) and replace the file whole, mode 0600.
class WebTokenFile {
 public:
  explicit WebTokenFile(std::filesystem::path folder);
  const std::filesystem::path& path() const { return m_path; }
  // The tokens; none when the file is missing. Nothing and a problem when it cannot be read or is refused;
  // `notice` says when its mode was mended.
  std::optional<std::vector<WebToken>> load(std::string* problem, std::string* notice = nullptr) const;
  // Reads, lets `change` edit the tokens, and writes them back when it returns true.
  // False with a problem when the file could not be read or written.
  bool update(const std::function<bool(std::vector<WebToken>&)>& change, std::string* problem,
              std::string* notice = nullptr) const;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_path;
};

// Where the running monitor tells its owner about the token file: that it
// cannot be used (damaged, or open to other users: then nobody gets in) and
// that it can again, each once as it happens; and that its mode was mended.
// Called from whichever thread read the file.
class WebTokenLog {
 public:
  virtual ~WebTokenLog() = default;
  virtual void tokenFileTold(const std::string& text, bool problem) = 0;
};

// The running monitor's check of a token, from any thread. The file is read at
// once, and again whenever it changed (its inode, size, mode, or modification
// or change time).
class WebTokenChecker {
 public:
  enum class Verdict { Valid, Unknown, Expired };
  explicit WebTokenChecker(std::filesystem::path file, WebTokenLog* log = nullptr);
  // Every known token is compared in full, whatever the first matches, so the
  // time taken says nothing about the tokens.
  Verdict check(std::string_view token, EpochMs now);
  // The same for a token known by its hash (a session's).
  Verdict checkHash(const TokenHash& hash, EpochMs now);

 private:
  void reloadIfChanged();

  std::filesystem::path m_file;
  WebTokenLog* m_log;
  std::string m_told;  // the problem last told; empty when the file can be used
  std::mutex m_mutex;
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    mode_t mode = 0;
    uid_t owner = 0;
    timespec mtime{}, ctime{};
    bool exists = false;
    bool operator==(const Seen& o) const;
  };
  std::optional<Seen> m_seen;
  std::vector<WebToken> m_tokens;
};

}  // namespace quorvane
