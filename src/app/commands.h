#pragma once

namespace quorvane {

class LayoutWindow;

// The command map: each subsystem binds its routines to the main window's events.
void bindQueryCommands(LayoutWindow& window);
void bindMonitorCommands(LayoutWindow& window);
void bindDesktopCommands(LayoutWindow& window);
void bindStartupCommands(LayoutWindow& window);

// Fills the HTML viewers (the news page of tab 1, the two hidden product pages) on a worker.
void loadViewerPages();

}  // namespace quorvane
