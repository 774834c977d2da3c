#include "update/ini_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>

#include "core/clock.h"
#include "core/plain_files.h"
#include "core/user_folders.h"
#include "query/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Never follows a link and never waits on a pipe.
std::optional<std::string> readIni(const fs::path& path) {
  return readRegularFile(path, kIniFileCap, LinkRule::Refuse);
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

fs::path iniPath() { return configFolder() / kConfigFileName; }

std::optional<std::string> iniWithParameterText(std::string_view existing, std::string_view text,
                                                std::optional<std::int64_t> readAtSeconds) {
  CSimpleIniA ini;
  loadIni(ini, existing);  // keeps whatever else the file holds
  ini.SetValue(kIniSection, kIniParameterKey, encodeIniValue(text).c_str());
  if (readAtSeconds) {
    ini.SetValue(kIniSection, kIniReadAtKey, std::to_string(*readAtSeconds).c_str());
  } else {
    ini.Delete(kIniSection, kIniReadAtKey);
  }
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

std::optional<std::int64_t> parameterReadAtIn(std::string_view content) {
  CSimpleIniA ini;
  if (!loadIni(ini, content)) return std::nullopt;
  const char* value = ini.GetValue(kIniSection, kIniReadAtKey, nullptr);
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(value, &end, 10);
  if (errno != 0 || *end != '\0' || seconds <= 0) return std::nullopt;
  return seconds;
}

bool writeCachedParameterText(std::string_view text, std::optional<std::chrono::system_clock::time_point> readAt) {
  const fs::path path = iniPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!configFileUsable(path.parent_path(), path)) return false;
  // What else the file holds is kept: a file that is there but cannot be read
  // whole is left as it is rather than replaced by the cache alone.
  std::optional<std::string> existing = readIni(path);
  if (!existing) {
    if (fs::exists(fs::symlink_status(path, ec))) return false;
    existing.emplace();
  }
  // Nothing read is no news: what was read last time stays.
  if (text.empty() && !parameterTextIn(*existing).empty()) return true;
  std::optional<std::int64_t> seconds;
  if (!text.empty()) {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(readAt.value_or(clockNow()).time_since_epoch()).count();
  }
  const std::optional<std::string> content = iniWithParameterText(*existing, text, seconds);
  // Never write a file this program could not read back.
  return content && content->size() <= kIniFileCap && replaceFileWhole(path, *content);
}

std::string readCachedParameterText() { return readCachedParameters().text; }

CachedParameters readCachedParameters() {
  const std::optional<std::string> content = readIni(iniPath());
  if (!content) return {};
  CachedParameters cached{parameterTextIn(*content), std::nullopt};
  if (const std::optional<std::int64_t> seconds = parameterReadAtIn(*content); seconds && !cached.text.empty()) {
    cached.readAt = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
  }
  return cached;
}

}  // namespace quorvane
