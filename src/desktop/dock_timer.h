#pragma once

namespace quorvane {

// The period of 时钟_靠侧边 while docking is on: the tray switches it back on
// when it brings the window back, the docking rules off when it hides.
inline constexpr int kDockTimerPeriodMs = 30;

}  // namespace quorvane
