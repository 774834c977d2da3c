#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Mouse events of the tray icon, numbered as the window messages they stand for.
inline constexpr int kTrayLeftButtonDown = 513;
inline constexpr int kTrayLeftDoubleClick = 515;
inline constexpr int kTrayRightButtonDown = 516;

// Balloon icon kinds.
inline constexpr int kBalloonNone = 0;
inline constexpr int kBalloonInformation = 1;
inline constexpr int kBalloonWarning = 2;
inline constexpr int kBalloonError = 3;

// Longest tip, balloon title and balloon text in bytes; longer texts are cut
// at a character boundary.
inline constexpr std::size_t kTrayTipBytes = 127;
inline constexpr std::size_t kBalloonTitleBytes = 63;
inline constexpr std::size_t kBalloonTextBytes = 255;

// The tip of the tray icon: the maker, the program and the maker's web address.
std::string trayTipText();
std::string fitTrayTip(std::string_view tip);

// Shows a balloon on the tray icon; false when there is no icon to show it on.
bool Tray_ShowBalloon(std::string_view title, std::string_view text, int iconKind);

// The tray icon's mouse events: restore, menu, home page.
void Tray_OnMouse(int mouseMessage);

// Brings a hidden main window back: centred, on top for a moment, docking on again.
void restoreFromTray();

// Menu item "退出": the end of the main window is the end of the process.
void Tray_Exit();

// How long a restored window stays on top.
inline constexpr std::int64_t kRestoredOnTopMicroseconds = 1'000'000;

}  // namespace quorvane
