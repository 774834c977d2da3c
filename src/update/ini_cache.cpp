#include "update/ini_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>

#include "core/user_folders.h"
#include "query/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::mutex g_foldersMutex;
fs::path g_runDirectoryForTesting;
fs::path g_userConfigForTesting;

// A place the cache may live: a folder we can write, and at the file's name
// either nothing yet or a regular file we can write (never a link, a folder or
// a pipe, which are neither opened nor followed).
bool usableFor(const fs::path& folder, const fs::path& file) {
  if (::access(folder.c_str(), W_OK) != 0) return false;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && ::access(file.c_str(), W_OK) == 0;
}

// The file's text when it is a regular file within the cap; opening never
// follows a link and never waits on a pipe.
std::optional<std::string> readRegularFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= kIniFileCap) {
    std::string content;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) text = std::move(content);
        break;
      }
      if (content.size() + static_cast<std::size_t>(n) > kIniFileCap) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

// Writes the whole file anew beside the old one and puts it in its place, so a
// reader never sees half a file and nothing is written through a link.
bool replaceFile(const fs::path& path, const std::string& content) {
  const fs::path temp = path.string() + ".new-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::string_view rest = content;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) fs::remove(temp, ec);
  return ok;
}

bool loadIni(CSimpleIniA& ini, std::string_view content) {
  ini.SetUnicode(true);
  ini.SetMultiLine(true);  // reads a value an earlier version wrote over several lines
  return ini.LoadData(content.data(), content.size()) == SI_OK;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kBase64[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      const char* at = c == '=' ? nullptr : std::strchr(kBase64, c);
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else if (!at || c == '\0' || padding > 0) {
        return std::nullopt;
      }
      v = v << 6 | static_cast<std::uint32_t>(at ? at - kBase64 : 0);
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

bool storedAsItIs(std::string_view text) {
  if (text.empty()) return true;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(text.front()) || blank(text.back())) return false;
  if (text.starts_with("<<<") || text.starts_with(kIniEncodedMarker)) return false;
  return isValidUtf8(text);
}

}  // namespace

std::string encodeIniValue(std::string_view text) {
  if (storedAsItIs(text)) return std::string(text);
  return std::string(kIniEncodedMarker) + toBase64(text);
}

std::optional<std::string> decodeIniValue(std::string_view stored) {
  if (!stored.starts_with(kIniEncodedMarker)) return std::string(stored);
  return fromBase64(stored.substr(kIniEncodedMarker.size()));
}

fs::path iniPath() {
  fs::path run, user;
  {
    std::lock_guard lock(g_foldersMutex);
    run = g_runDirectoryForTesting.empty() ? runDirectory() : g_runDirectoryForTesting;
    user = g_userConfigForTesting.empty() ? userConfigFolder() : g_userConfigForTesting;
  }
  const fs::path beside = run / kIniFileName;
  return !isInstalledProgramFolder(run) && usableFor(run, beside) ? beside : user / kIniFileName;
}

std::optional<std::string> iniWithParameterText(std::string_view existing, std::string_view text) {
  CSimpleIniA ini;
  loadIni(ini, existing);  // keeps whatever else the file holds
  ini.SetValue(kIniSection, kIniParameterKey, encodeIniValue(text).c_str());
  std::string content;
  if (ini.Save(content, false) != SI_OK) return std::nullopt;
  return content;
}

std::string parameterTextIn(std::string_view content) {
  CSimpleIniA ini;
  if (!loadIni(ini, content)) return {};
  const char* value = ini.GetValue(kIniSection, kIniParameterKey, "");
  return decodeIniValue(value ? value : "").value_or(std::string());
}

bool writeCachedParameterText(std::string_view text) {
  const fs::path path = iniPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!usableFor(path.parent_path(), path)) return false;
  const std::optional<std::string> content = iniWithParameterText(readRegularFile(path).value_or(""), text);
  return content && replaceFile(path, *content);
}

std::string readCachedParameterText() {
  const std::optional<std::string> content = readRegularFile(iniPath());
  return content ? parameterTextIn(*content) : std::string();
}

void setConfigFoldersForTesting(const fs::path& runDirectory, const fs::path& userConfigDirectory) {
  std::lock_guard lock(g_foldersMutex);
  g_runDirectoryForTesting = runDirectory;
  g_userConfigForTesting = userConfigDirectory;
}

}  // namespace quorvane
