#pragma once

#include <string_view>

#include "core/window_services.h"
#include "desktop/dock_timer.h"

namespace quorvane {

// What one docking tick does with the main window: nothing, or move it by one
// coordinate to the given value (the other coordinate and the size stay).
struct DockMove {
  enum Axis { None, Left, Top };
  Axis axis = None;
  int to = 0;
  bool operator==(const DockMove&) const = default;
};

// Strip of the window left on screen while it is docked.
inline constexpr int kDockStrip = 2;

// The docking decision from the window's outer frame, the pointer and the
// primary screen's width, all in screen pixels. Left wins over right, right
// over top; there is no docking at the bottom.
DockMove decideDock(Rect window, Point pointer, int screenWidth);

// Tick of 时钟_靠侧边: reads the window, pointer and screen and applies the decision.
void Dock_Tick();

// State change of the main window: a minimised window goes into the tray, with
// a balloon (TrayTitleText, TrayInfoText) on the icon.
void Dock_HideOnMinimise(std::string_view balloonTitle, std::string_view balloonText);

}  // namespace quorvane
