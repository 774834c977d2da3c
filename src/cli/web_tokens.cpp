/*
 * Keeps the web view's tokens in a tab-separated file of names, hashes and times, and checks
 * presented tokens against it. New tokens come from randomKeyText and only their BLAKE2b hash is
 * stored. readAccessFile vets the file's owner and mode before parseTokenFile turns its lines into
 * WebToken values, and tokenFileText writes them back in the same form. WebTokenFile changes the
 * file under an exclusive lock on a separate lock file. WebTokenChecker keeps a parsed copy that
 * it reloads whenever the file's stat differs from the last one seen.
 */
#include "cli/web_tokens.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "core/plain_files.h"
#include "query/text.h"

namespace quorvane {
namespace {

// Put in front of every token that newTokenText makes.
constexpr std::string_view kTokenPrefix = "qv_";
// Written as the first line of every token file; accessFileLines skips it because it starts with
// '#'.
constexpr std::string_view kFileHeader = "# Quorvane 网页令牌：名字\t哈希\t创建时间\t到期时间（毫秒；- 为不过期）\n";
// 1 MiB; a larger file is refused as too large.
constexpr std::size_t kAccessFileCap = 1 << 20;
constexpr const char* kTokenFileWord = "令牌文件";

// An exclusive lock beside the token file, held while one command reads and
// rewrites it, so two commands at once never lose each other's token.
class ChangeLock {
 public:
  // O_CREAT with 0600 makes the lock file on first use, and O_NOFOLLOW makes the open fail when a
  // link stands at that path. flock blocks until any other holder closes its descriptor.
  explicit ChangeLock(const std::filesystem::path& file)
      : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
      ::close(m_fd);
      // A descriptor that could not be locked is dropped, so held() reports false rather than a
      // lock that is not held.
      m_fd = -1;
    }
  }
  // Closing the descriptor releases the flock.
  ~ChangeLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Copying is deleted so that exactly one object closes the descriptor.
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

}  // namespace

// sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that pop_back removes:
// 32 bytes give 65 characters and then 64.
std::string tokenHashHex(const TokenHash& hash) {
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  hex.pop_back();
  return hex;
}

// Only lower-case digits pass, the one form tokenHashHex writes, so "AB…" is refused even though
// sodium_hex2bin would accept it.
std::optional<TokenHash> tokenHashFromHex(std::string_view hex) {
  TokenHash hash{};
  if (hex.size() != hash.size() * 2) return std::nullopt;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::size_t length = 0;
  // The length check makes sure all 32 bytes were filled.
  if (sodium_hex2bin(hash.data(), hash.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
      length != hash.size()) {
    return std::nullopt;
  }
  return hash;
}

std::optional<EpochMs> epochMsFromText(std::string_view digits) {
  // At most 15 digits, checked before parsing.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  EpochMs value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars accepts a leading '-', so value < 0 rejects "-5". The end check rejects trailing
  // text such as "12x".
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

// The checks run in order: exists, readable regular file, owner, writable by others, readable by
// others. Only the first three can refuse; the last only narrows the mode and still returns the
// text.
AccessFileText readAccessFile(const std::filesystem::path& file, std::string_view what) {
  AccessFileText read;
  const std::string named = std::string(what) + " " + file.string();
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link counts as present and is then
  // refused by readRegularFile rather than taken as a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return read;
  struct stat info {};
  FileReadProblem problem = FileReadProblem::None;
  std::optional<std::string> text = readRegularFile(file, kAccessFileCap, LinkRule::Refuse, &problem, &info);
  if (!text) {
    read.problem = named + (problem == FileReadProblem::TooLarge         ? " 太大了"
                            : problem == FileReadProblem::NotRegularFile ? " 不是普通文件"
                                                                         : " 读不了（是链接，或者没有权限）");
    return read;
  }
  char mode[8];
  // Four octal digits of the permission bits for the messages, e.g. 0644.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  // Only a file owned by the effective user or by root is accepted.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    read.problem = named + " 属于别的用户（uid " + std::to_string(info.st_uid) + "），为了安全不用它";
    return read;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    read.problem = named + " 别的用户也能改（权限 " + mode +
                   "），谁能改它谁就能给自己开门，为了安全不用它。请检查它的内容，再用 chmod 600 " + file.string() +
                   " 改过来";
    return read;
  }
  // Any group or other bit left here, e.g. 0644 or 0604, is a read or execute bit, because write
  // bits were refused above.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Narrowed on the very file read: opened again without following a link, and the same inode.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat again {};
    // The second open is used only if it reaches the same device and inode as the stat taken while
    // reading, so the chmod applies to the file whose text is returned.
    const bool same = fd >= 0 && ::fstat(fd, &again) == 0 && again.st_dev == info.st_dev && again.st_ino == info.st_ino;
    const bool narrowed = same && ::fchmod(fd, 0600) == 0;
    if (fd >= 0) ::close(fd);
    read.mended = named + " 别的用户也能读（权限 " + mode + "）" +
                  (narrowed ? "，已改成只有自己能读写（0600）" : "，改不成只有自己能读写，请用 chmod 600 改过来");
  }
  read.text = std::move(text);
  return read;
}

// Line numbers count every line from 1, blank and comment lines included, so messages match an
// editor. The fields are views into text, which must outlive the result.
std::vector<AccessFileLine> accessFileLines(std::string_view text) {
  std::vector<AccessFileLine> lines;
  int number = 0;
  for (std::size_t from = 0; from < text.size();) {
    // A last line without a newline ends at text.size(). from then passes the end and stops the
    // loop.
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    // Drops the CR of CRLF line endings before the blank and comment test.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    AccessFileLine& l = lines.emplace_back(AccessFileLine{number, {}});
    // Empty fields are kept: "a\t\tb" gives three fields and "a\t" gives two, the last one empty.
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      l.fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
  }
  return lines;
}

std::string newTokenText() { return randomKeyText(kTokenPrefix); }

std::string randomKeyText(std::string_view prefix) {
  // sodium_init must succeed before randombytes_buf may be used; on failure the result is empty.
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The encoded length counts a terminating NUL; resizing to the C string length leaves 43
  // characters for 32 bytes.
  std::string text(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(std::char_traits<char>::length(text.c_str()));
  // The raw bytes are wiped once they have been encoded.
  sodium_memzero(bytes, sizeof bytes);
  return std::string(prefix) + text;
}

TokenHash tokenHash(std::string_view token) {
  TokenHash hash{};
  // Unkeyed BLAKE2b with a 32-byte output, the size of TokenHash.
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return hash;
}

// Checked in this order, and the first failure is the one reported.
std::string tokenNameProblem(std::string_view name) {
  if (name.empty()) return "令牌的名字不能是空的";
  if (name.size() > kMaxTokenNameBytes) return "令牌的名字太长了（最多 64 个字节，约 21 个汉字）";
  if (!isValidUtf8(name)) return "令牌的名字不是有效的文字（UTF-8）";
  // Bytes of multi-byte UTF-8 characters are 0x80 or above and pass. Tab and newline fail, as
  // either would split the file's line.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "令牌的名字里不能有控制字符（制表符、换行等）";
  }
  // A leading '#' would turn the written line into a comment line that parsing skips.
  if (name.front() == '#' || name.front() == ' ' || name.back() == ' ')
    return "令牌的名字不能以 # 或空格开头，也不能以空格结尾";
  return {};
}

// Any bad line rejects the whole file. A duplicate name is caught only after that line's other
// fields parse.
std::optional<std::vector<WebToken>> parseTokenFile(std::string_view text, std::string* problem) {
  const auto fail = [problem](int line, const std::string& why) -> std::optional<std::vector<WebToken>> {
    if (problem) *problem = "第 " + std::to_string(line) + " 行" + why;
    return std::nullopt;
  };
  std::vector<WebToken> tokens;
  // Views into text are enough here, since the set lives only while text is being parsed.
  std::set<std::string_view> names;
  for (const AccessFileLine& line : accessFileLines(text)) {
    const int number = line.number;
    const std::vector<std::string_view>& fields = line.fields;
    if (fields.size() != 4) return fail(number, "应该有 4 项，用制表符隔开");
    WebToken t;
    if (!tokenNameProblem(fields[0]).empty()) return fail(number, "的名字不能用");
    t.name = std::string(fields[0]);
    const std::optional<TokenHash> hash = tokenHashFromHex(fields[1]);
    if (!hash) return fail(number, "的哈希不对");
    t.hash = *hash;
    const std::optional<EpochMs> created = epochMsFromText(fields[2]);
    if (!created) return fail(number, "的创建时间不对");
    t.created = *created;
    // "-" is the only spelling of a token that never expires.
    if (fields[3] != "-") {
      t.expires = epochMsFromText(fields[3]);
      if (!t.expires) return fail(number, "的到期时间不对");
    }
    if (!names.insert(fields[0]).second) return fail(number, "的名字和前面的重复了");
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// Gives exactly what parseTokenFile reads back, an absent expiry written as "-".
std::string tokenFileText(const std::vector<WebToken>& tokens) {
  std::string text(kFileHeader);
  for (const WebToken& t : tokens) {
    text += t.name + "\t" + tokenHashHex(t.hash) + "\t" + std::to_string(t.created) + "\t" +
            (t.expires ? std::to_string(*t.expires) : "-") + "\n";
  }
  return text;
}

WebTokenFile::WebTokenFile(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_path(m_folder / kWebTokensFileName) {}

// notice is set on every call, to an empty string when nothing was mended. A missing file gives an
// empty list; a refused or unparsable one gives nothing.
std::optional<std::vector<WebToken>> WebTokenFile::load(std::string* problem, std::string* notice) const {
  const AccessFileText read = readAccessFile(m_path, kTokenFileWord);
  if (notice) *notice = read.mended;
  if (!read.text) {
    if (!read.problem.empty()) {
      if (problem) *problem = read.problem;
      return std::nullopt;
    }
    return std::vector<WebToken>{};
  }
  std::string where;
  std::optional<std::vector<WebToken>> tokens = parseTokenFile(*read.text, &where);
  // The message names the file and then the line, e.g. "… 第 3 行的哈希不对".
  if (!tokens && problem) *problem = std::string(kTokenFileWord) + " " + m_path.string() + " " + where;
  return tokens;
}

// The whole read-change-write runs under the lock, so a change made by another command in the
// meantime is read before this one is applied.
bool WebTokenFile::update(const std::function<bool(std::vector<WebToken>&)>& change, std::string* problem,
                          std::string* notice) const {
  std::error_code error;
  // A failure here is ignored; opening the lock file in that folder then fails and is reported.
  std::filesystem::create_directories(m_folder, error);
  ChangeLock lock(m_path.string() + ".lock");
  if (!lock.held()) {
    if (problem) *problem = "数据文件夹写不进去：" + m_folder.string();
    return false;
  }
  std::optional<std::vector<WebToken>> tokens = load(problem, notice);
  if (!tokens) return false;
  // A change that declines leaves the file untouched and still counts as success.
  if (!change(*tokens)) return true;
  if (!replaceFileWhole(m_path, tokenFileText(*tokens), 0600)) {
    if (problem) *problem = "令牌文件写不进去：" + m_path.string();
    return false;
  }
  return true;
}

// exists is compared too, so a file that appears or vanishes is always a change.
bool WebTokenChecker::Seen::operator==(const Seen& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mode == o.mode && owner == o.owner &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

WebTokenChecker::WebTokenChecker(std::filesystem::path file, WebTokenLog* log) : m_file(std::move(file)), m_log(log) {
  std::lock_guard lock(m_mutex);
  // reloadIfChanged expects m_mutex to be held, even here.
  reloadIfChanged();  // a file that cannot be used is told as the view starts, not at the first visit
}

// Runs with m_mutex held. A failed lstat leaves Seen at its defaults with exists false, so a
// missing file is also a state that can be matched.
void WebTokenChecker::reloadIfChanged() {
  Seen now;
  struct stat st {};
  if (::lstat(m_file.c_str(), &st) == 0) {
    now = {st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_uid, st.st_mtim, st.st_ctim, true};
  }
  // The first call always reads, because m_seen is still empty.
  if (m_seen && *m_seen == now) return;
  m_seen = now;
  // Cleared before reading, so a refused or broken file leaves no token, and every check answers
  // Unknown until it is fixed.
  m_tokens.clear();
  // A file that cannot be used lets nobody in: it is a file that gives access.
  const AccessFileText read = readAccessFile(m_file, kTokenFileWord);
  std::string problem = read.problem;
  if (read.text) {
    std::string where;
    if (std::optional<std::vector<WebToken>> tokens = parseTokenFile(*read.text, &where)) {
      m_tokens = std::move(*tokens);
    } else {
      problem = std::string(kTokenFileWord) + " " + m_file.string() + " " + where;
    }
  }
  // Without a log the last problem is still kept, so a log-free checker stays consistent.
  if (!m_log) {
    m_told = problem;
    return;
  }
  if (!read.mended.empty()) m_log->tokenFileTold(read.mended, true);
  // A problem is told once when it first appears or changes, and recovery once when it clears. A
  // mended mode is told on each reload that mends it.
  if (!problem.empty() && problem != m_told) {
    m_log->tokenFileTold(problem + "。现在谁都打不开网页查看（令牌都不算数），改好后马上恢复。", true);
  } else if (problem.empty() && !m_told.empty()) {
    m_log->tokenFileTold(std::string(kTokenFileWord) + "又能用了，令牌照常算数。", false);
  }
  m_told = problem;
}

WebTokenChecker::Verdict WebTokenChecker::check(std::string_view token, EpochMs now) {
  return checkHash(tokenHash(token), now);
}

// sodium_memcmp takes the same time whether or not the bytes match. The loop never stops early,
// and a match on a later line replaces an earlier verdict.
WebTokenChecker::Verdict WebTokenChecker::checkHash(const TokenHash& presented, EpochMs now) {
  std::lock_guard lock(m_mutex);
  reloadIfChanged();
  Verdict verdict = Verdict::Unknown;
  for (const WebToken& t : m_tokens) {
    const bool same = sodium_memcmp(presented.data(), t.hash.data(), presented.size()) == 0;
    // An expiry equal to now counts as expired: expires 1000 and now 1000 give Expired.
    if (same) verdict = t.expires && *t.expires <= now ? Verdict::Expired : Verdict::Valid;
  }
  return verdict;
}

}  // namespace quorvane
