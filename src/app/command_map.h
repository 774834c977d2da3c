#pragma once

namespace quorvane {

class LayoutWindow;

// The command map: binds every routine to its event of the main window, and
// fills the main window's menus.
void bindMainWindowCommands(LayoutWindow& window);

}  // namespace quorvane
