#include "cli/web_tokens.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <set>

#include "core/plain_files.h"
#include "query/text.h"

namespace quorvane {
namespace {

constexpr std::string_view kTokenPrefix = "qv_";
constexpr std::string_view kFileHeader = "# Quorvane 网页令牌：名字\t哈希\t创建时间\t到期时间（毫秒；- 为不过期）\n";
constexpr std::size_t kTokenFileCap = 1 << 20;

std::string hexOf(const TokenHash& hash) {
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  hex.pop_back();
  return hex;
}

bool hashFromHex(std::string_view hex, TokenHash& hash) {
  if (hex.size() != hash.size() * 2) return false;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::size_t length = 0;
  return sodium_hex2bin(hash.data(), hash.size(), hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
         length == hash.size();
}

std::optional<EpochMs> msFrom(std::string_view digits) {
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  EpochMs value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

// An exclusive lock beside the token file, held while one command reads and
// rewrites it, so two commands at once never lose each other's token.
class ChangeLock {
 public:
  explicit ChangeLock(const std::filesystem::path& file)
      : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~ChangeLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

}  // namespace

std::string newTokenText() {
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string text(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(std::char_traits<char>::length(text.c_str()));
  sodium_memzero(bytes, sizeof bytes);
  return std::string(kTokenPrefix) + text;
}

TokenHash tokenHash(std::string_view token) {
  TokenHash hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return hash;
}

std::string tokenNameProblem(std::string_view name) {
  if (name.empty()) return "令牌的名字不能是空的";
  if (name.size() > kMaxTokenNameBytes) return "令牌的名字太长了（最多 64 个字节，约 21 个汉字）";
  if (!isValidUtf8(name)) return "令牌的名字不是有效的文字（UTF-8）";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "令牌的名字里不能有控制字符（制表符、换行等）";
  }
  if (name.front() == '#' || name.front() == ' ' || name.back() == ' ')
    return "令牌的名字不能以 # 或空格开头，也不能以空格结尾";
  return {};
}

std::optional<std::vector<WebToken>> parseTokenFile(std::string_view text, std::string* problem) {
  const auto fail = [problem](int line, const std::string& why) -> std::optional<std::vector<WebToken>> {
    if (problem) *problem = "第 " + std::to_string(line) + " 行" + why;
    return std::nullopt;
  };
  std::vector<WebToken> tokens;
  std::set<std::string_view> names;
  int number = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() != 4) return fail(number, "应该有 4 项，用制表符隔开");
    WebToken t;
    if (!tokenNameProblem(fields[0]).empty()) return fail(number, "的名字不能用");
    t.name = std::string(fields[0]);
    if (!hashFromHex(fields[1], t.hash)) return fail(number, "的哈希不对");
    const std::optional<EpochMs> created = msFrom(fields[2]);
    if (!created) return fail(number, "的创建时间不对");
    t.created = *created;
    if (fields[3] != "-") {
      t.expires = msFrom(fields[3]);
      if (!t.expires) return fail(number, "的到期时间不对");
    }
    if (!names.insert(fields[0]).second) return fail(number, "的名字和前面的重复了");
    tokens.push_back(std::move(t));
  }
  return tokens;
}

std::string tokenFileText(const std::vector<WebToken>& tokens) {
  std::string text(kFileHeader);
  for (const WebToken& t : tokens) {
    text += t.name + "\t" + hexOf(t.hash) + "\t" + std::to_string(t.created) + "\t" +
            (t.expires ? std::to_string(*t.expires) : "-") + "\n";
  }
  return text;
}

WebTokenFile::WebTokenFile(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_path(m_folder / kWebTokensFileName) {}

std::optional<std::vector<WebToken>> WebTokenFile::load(std::string* problem) const {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(m_path, error))) return std::vector<WebToken>{};
  FileReadProblem readProblem = FileReadProblem::None;
  const std::optional<std::string> text = readRegularFile(m_path, kTokenFileCap, LinkRule::Refuse, &readProblem);
  if (!text) {
    if (problem) *problem = "令牌文件读不了：" + m_path.string();
    return std::nullopt;
  }
  std::string where;
  std::optional<std::vector<WebToken>> tokens = parseTokenFile(*text, &where);
  if (!tokens && problem) *problem = "令牌文件 " + m_path.string() + " " + where;
  return tokens;
}

bool WebTokenFile::update(const std::function<bool(std::vector<WebToken>&)>& change, std::string* problem) const {
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  ChangeLock lock(m_path.string() + ".lock");
  if (!lock.held()) {
    if (problem) *problem = "数据文件夹写不进去：" + m_folder.string();
    return false;
  }
  std::optional<std::vector<WebToken>> tokens = load(problem);
  if (!tokens) return false;
  if (!change(*tokens)) return true;
  if (!replaceFileWhole(m_path, tokenFileText(*tokens), 0600)) {
    if (problem) *problem = "令牌文件写不进去：" + m_path.string();
    return false;
  }
  return true;
}

bool WebTokenChecker::Seen::operator==(const Seen& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

WebTokenChecker::WebTokenChecker(std::filesystem::path file) : m_file(std::move(file)) {}

void WebTokenChecker::reloadIfChanged() {
  Seen now;
  struct stat st {};
  if (::stat(m_file.c_str(), &st) == 0) {
    now = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, true};
  }
  if (m_seen && *m_seen == now) return;
  m_seen = now;
  m_tokens.clear();
  if (!now.exists) return;
  // An unreadable file lets nobody in: it is a file that gives access.
  const std::optional<std::string> text = readRegularFile(m_file, kTokenFileCap, LinkRule::Refuse);
  if (!text) return;
  if (std::optional<std::vector<WebToken>> tokens = parseTokenFile(*text)) m_tokens = std::move(*tokens);
}

WebTokenChecker::Verdict WebTokenChecker::check(std::string_view token, EpochMs now) {
  const TokenHash presented = tokenHash(token);
  std::lock_guard lock(m_mutex);
  reloadIfChanged();
  Verdict verdict = Verdict::Unknown;
  for (const WebToken& t : m_tokens) {
    const bool same = sodium_memcmp(presented.data(), t.hash.data(), presented.size()) == 0;
    if (same) verdict = t.expires && *t.expires <= now ? Verdict::Expired : Verdict::Valid;
  }
  return verdict;
}

}  // namespace quorvane
