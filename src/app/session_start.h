#pragma once

#include <chrono>

class QMenu;

namespace quorvane {

class LayoutWindow;

// The tray menu's checkable item "开机自动启动": ticked while the session
// starts the program; choosing it writes or removes the autostart entry.
void addStartWithSessionItem(QMenu& trayMenu);

// Started by the session: the window stays hidden and the program waits in the
// tray. A tray host that has not taken the icon in time (there may be none)
// gets the window shown instead, since a hidden window could not be reached.
void startHiddenInTray(LayoutWindow& window);

// Test seam: how long a session start waits for the tray (ten seconds).
void setSessionTrayWaitForTesting(std::chrono::milliseconds wait);

}  // namespace quorvane
