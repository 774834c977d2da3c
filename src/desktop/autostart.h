#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The argument the autostart entry starts the program with: started that way,
// by the desktop session, the program waits hidden in the tray.
inline constexpr std::string_view kAutostartArgument = "--autostart";
bool startedBySession(const std::vector<std::string>& arguments);

// The user's XDG autostart entry: $XDG_CONFIG_HOME/autostart/quorvane.desktop.
std::filesystem::path autostartEntryPath();

// The entry that starts the given program with the session; nothing when its
// path cannot be written in an entry (a line break, or not UTF-8).
std::optional<std::string> autostartEntryText(const std::filesystem::path& program);

// One argument of an entry's Exec line: quoted where the desktop entry format
// reserves a character, escaped as its quoting and string rules ask.
std::optional<std::string> quoteExecArgument(std::string_view argument);

// True while our entry for this program is in place and the session starts it
// (not switched off): an entry that starts anything else is not ours.
bool startsWithSession(const std::filesystem::path& program);

// Menu item "开机自动启动": writes the entry for the program, or removes it.
// A failure is told in a message box and leaves things as they were. Returns
// whether the program now starts with the session.
bool setStartWithSession(bool on, const std::filesystem::path& program);

}  // namespace quorvane
