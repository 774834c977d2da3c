#pragma once

namespace quorvane {

class LayoutWindow;

// The command map: each subsystem binds its routines to the main window's events.
void bindQueryCommands(LayoutWindow& window);
void bindMonitorCommands(LayoutWindow& window);
void bindDesktopCommands(LayoutWindow& window);
void bindStartupCommands(LayoutWindow& window);

}  // namespace quorvane
