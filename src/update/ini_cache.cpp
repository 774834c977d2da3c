#include "update/ini_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::mutex g_foldersMutex;
fs::path g_runDirectoryForTesting;
fs::path g_userConfigForTesting;

fs::path runDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path userConfigDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "quorvane";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "quorvane";
  return fs::temp_directory_path() / "quorvane";
}

bool writableFolderFor(const fs::path& folder, const fs::path& file) {
  if (::access(folder.c_str(), W_OK) != 0) return false;
  std::error_code ec;
  return !fs::exists(file, ec) || ::access(file.c_str(), W_OK) == 0;
}

}  // namespace

fs::path iniPath() {
  fs::path run, user;
  {
    std::lock_guard lock(g_foldersMutex);
    run = g_runDirectoryForTesting.empty() ? runDirectory() : g_runDirectoryForTesting;
    user = g_userConfigForTesting.empty() ? userConfigDirectory() : g_userConfigForTesting;
  }
  const fs::path beside = run / kIniFileName;
  return writableFolderFor(run, beside) ? beside : user / kIniFileName;
}

bool writeCachedParameterText(std::string_view text) {
  const fs::path path = iniPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  CSimpleIniA ini;
  ini.SetUnicode(true);
  ini.SetMultiLine(true);      // a text with line breaks comes back whole
  ini.LoadFile(path.c_str());  // keeps whatever else the file holds; a missing file is fine
  ini.SetValue(kIniSection, kIniParameterKey, std::string(text).c_str());
  return ini.SaveFile(path.c_str(), false) == SI_OK;
}

std::string readCachedParameterText() {
  CSimpleIniA ini;
  ini.SetUnicode(true);
  ini.SetMultiLine(true);
  if (ini.LoadFile(iniPath().c_str()) != SI_OK) return {};
  const char* value = ini.GetValue(kIniSection, kIniParameterKey, "");
  return value ? value : "";
}

void setConfigFoldersForTesting(const fs::path& runDirectory, const fs::path& userConfigDirectory) {
  std::lock_guard lock(g_foldersMutex);
  g_runDirectoryForTesting = runDirectory;
  g_userConfigForTesting = userConfigDirectory;
}

}  // namespace quorvane
