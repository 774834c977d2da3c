#include "core/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/app_identity.h"
#include "core/plain_files.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::mutex g_foldersMutex;
fs::path g_runDirectoryForTesting;
fs::path g_userConfigForTesting;

// The system's temporary folder; /tmp when TMPDIR names none (never an exception).
fs::path temporaryFolder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return temporaryFolder();
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdgFolder(const char* variable, const fs::path& fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return homeFolder() / fallbackUnderHome;
}

// A folder of this user's that no one else may enter (a link is none).
bool privateFolder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

fs::path programPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path runDirectory() {
  const fs::path exe = programPath();
  if (!exe.empty()) return exe.parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

fs::path userConfigHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path userConfigFolder() { return userConfigHome() / kProgramName; }

fs::path userDataFolder() { return xdgFolder("XDG_DATA_HOME", fs::path(".local") / "share") / kProgramName; }

fs::path userRuntimeFolder() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/' && privateFolder(value)) {
    return value;
  }
  const fs::path fallback = temporaryFolder() / (std::string(kProgramName) + "-" + std::to_string(::getuid()));
  ::mkdir(fallback.c_str(), 0700);
  return privateFolder(fallback) ? fallback : fs::path();
}

bool isInstalledProgramFolder(const fs::path& runDirectory) {
  fs::path folder = runDirectory;
  if (!folder.has_filename()) folder = folder.parent_path();  // "/usr/bin/"
  return folder.filename() == kInstalledProgramFolderName;
}

fs::path workingFolder(const fs::path& runDirectory) {
  std::error_code ec;
  if (!isInstalledProgramFolder(runDirectory)) return fs::current_path(ec);
  const fs::path data = userDataFolder();
  makePrivateFolder(data);
  return data;
}

bool configFileUsable(const fs::path& folder, const fs::path& file) {
  if (::access(folder.c_str(), W_OK) != 0) return false;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && ::access(file.c_str(), W_OK) == 0;
}

fs::path configFolder() {
  fs::path run, user;
  {
    std::lock_guard lock(g_foldersMutex);
    run = g_runDirectoryForTesting.empty() ? runDirectory() : g_runDirectoryForTesting;
    user = g_userConfigForTesting.empty() ? userConfigFolder() : g_userConfigForTesting;
  }
  return !isInstalledProgramFolder(run) && configFileUsable(run, run / kConfigFileName) ? run : user;
}

void setConfigFoldersForTesting(const fs::path& runDirectory, const fs::path& userConfigDirectory) {
  std::lock_guard lock(g_foldersMutex);
  g_runDirectoryForTesting = runDirectory;
  g_userConfigForTesting = userConfigDirectory;
}

}  // namespace quorvane
