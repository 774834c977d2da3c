#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// The INI cache of the parameter text. Keys and file name in one place.
inline constexpr const char* kIniFileName = "Config.ini";
inline constexpr const char* kIniSection = "peizhi";
inline constexpr const char* kIniParameterKey = "caishu";

// Config.ini beside the executable; for an installed program, or where that
// folder cannot be written, in the user's config folder (~/.config/quorvane).
std::filesystem::path iniPath();
bool writeCachedParameterText(std::string_view text);
std::string readCachedParameterText();
// Test seam: replaces the run directory and the user's config folder (empty paths: the real ones).
void setConfigFoldersForTesting(const std::filesystem::path& runDirectory,
                                const std::filesystem::path& userConfigDirectory);

}  // namespace quorvane
