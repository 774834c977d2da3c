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
TokenHash tokenHash(std::string_view token);
// Why a name cannot be a token's name (empty, too long, a control character,
// not UTF-8); empty when it can.
std::string tokenNameProblem(std::string_view name);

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
  // The tokens; none when the file is missing. Nothing and a problem when it cannot be read.
  std::optional<std::vector<WebToken>> load(std::string* problem) const;
  // Reads, lets `change` edit the tokens, and writes them back when it returns true.
  // False with a problem when the file could not be read or written.
  bool update(const std::function<bool(std::vector<WebToken>&)>& change, std::string* problem) const;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_path;
};

// The running monitor's check of a token, from any thread. The file is read
// again whenever it changed (its inode, size, or modification or change time).
class WebTokenChecker {
 public:
  enum class Verdict { Valid, Unknown, Expired };
  explicit WebTokenChecker(std::filesystem::path file);
  // Every known token is compared in full, whatever the first matches, so the
  // time taken says nothing about the tokens.
  Verdict check(std::string_view token, EpochMs now);

 private:
  void reloadIfChanged();

  std::filesystem::path m_file;
  std::mutex m_mutex;
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};
    bool exists = false;
    bool operator==(const Seen& o) const;
  };
  std::optional<Seen> m_seen;
  std::vector<WebToken> m_tokens;
};

}  // namespace quorvane
