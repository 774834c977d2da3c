#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The INI cache of the parameter text. Keys and file name in one place.
inline constexpr const char* kIniSection = "peizhi";
inline constexpr const char* kIniParameterKey = "caishu";
// When the cached text was read from a parameter page, in seconds since 1970.
inline constexpr const char* kIniReadAtKey = "caishu_time";
// A Config.ini larger than this is no cache of ours: it is not read.
inline constexpr std::size_t kIniFileCap = 2u << 20;  // a whole parameter page, encoded, and more

// Config.ini in the configuration folder (core/user_folders.h).
std::filesystem::path iniPath();
// Caches a parameter text as read at the given time (now when not given). An
// empty text never replaces a cached one: the last good text and its time stay
// for a start that cannot reach the pages.
bool writeCachedParameterText(std::string_view text,
                              std::optional<std::chrono::system_clock::time_point> readAt = std::nullopt);
std::string readCachedParameterText();

struct CachedParameters {
  std::string text;
  std::optional<std::chrono::system_clock::time_point> readAt;  // unknown for a cache of an older version
};
CachedParameters readCachedParameters();

// How a parameter text is stored as an INI value so that it reads back exactly
// and can never add a key or a section: a plain one-line text as it is (so
// existing files still read), anything else (line breaks, control characters,
// blanks at the ends, "<<<" or the marker at the start, invalid UTF-8) as the
// marker and base64.
inline constexpr std::string_view kIniEncodedMarker = "base64:";
std::string encodeIniValue(std::string_view text);
std::optional<std::string> decodeIniValue(std::string_view stored);

// The file's text with the parameter text set (everything else kept), and the
// parameter text a file's text holds (empty when none).
std::optional<std::string> iniWithParameterText(std::string_view existing, std::string_view text,
                                                std::optional<std::int64_t> readAtSeconds = std::nullopt);
std::string parameterTextIn(std::string_view content);
std::optional<std::int64_t> parameterReadAtIn(std::string_view content);

}  // namespace quorvane
