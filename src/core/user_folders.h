#pragma once

#include <filesystem>

namespace quorvane {

// The running executable, and the folder that holds it (the current folder when unknown).
std::filesystem::path programPath();
std::filesystem::path runDirectory();

// The user's folders, as the XDG base directories name them: $XDG_CONFIG_HOME
// (else ~/.config), and this program's folders in it and in $XDG_DATA_HOME
// (else ~/.local/share).
std::filesystem::path userConfigHome();
std::filesystem::path userConfigFolder();
std::filesystem::path userDataFolder();

// Where the program keeps its configuration files (Config.ini, alerts.ini):
// beside the executable, as the portable program always did; for an installed
// program, where that folder cannot be written, or where something other than
// a regular file stands at Config.ini's place there, the user's config folder
// (~/.config/quorvane).
inline constexpr const char* kConfigFileName = "Config.ini";
std::filesystem::path configFolder();
// A place a configuration file may live: a folder we can write, and at the
// file's name either nothing yet or a regular file we can write (never a link,
// a folder or a pipe, which are neither opened nor followed).
bool configFileUsable(const std::filesystem::path& folder, const std::filesystem::path& file);
// Test seam: replaces the run directory and the user's config folder (empty paths: the real ones).
void setConfigFoldersForTesting(const std::filesystem::path& runDirectory,
                                const std::filesystem::path& userConfigDirectory);

// A folder only this user can enter, for sockets: $XDG_RUNTIME_DIR when it is
// one (absolute, ours, closed to others), else /tmp/quorvane-<uid>, made so
// when missing. Empty when neither can be had.
std::filesystem::path userRuntimeFolder();

// An installed program (the executable in a "bin" folder such as /usr/bin)
// writes nothing beside itself: its files go to the user's folders, also when
// it could write there (as root), so removing the package leaves nothing behind.
bool isInstalledProgramFolder(const std::filesystem::path& runDirectory);

// Where the program puts the files of its work (the update download): the
// current folder, or the user's data folder for an installed program.
std::filesystem::path workingFolder(const std::filesystem::path& runDirectory);

}  // namespace quorvane
