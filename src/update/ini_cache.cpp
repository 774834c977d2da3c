#include "update/ini_cache.h"

#include <unistd.h>

#include <mutex>

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>

#include "core/user_folders.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::mutex g_foldersMutex;
fs::path g_runDirectoryForTesting;
fs::path g_userConfigForTesting;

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
    user = g_userConfigForTesting.empty() ? userConfigFolder() : g_userConfigForTesting;
  }
  const fs::path beside = run / kIniFileName;
  return !isInstalledProgramFolder(run) && writableFolderFor(run, beside) ? beside : user / kIniFileName;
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
