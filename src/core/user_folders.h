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
