#include "desktop/dock.h"

#include "desktop/tray.h"

namespace quorvane {

DockMove decideDock(Rect w, Point p, int screenWidth) {
  // The right and bottom lines themselves count as inside.
  const bool outside = p.x < w.left || p.x > w.left + w.width || p.y < w.top || p.y > w.top + w.height;
  if (outside) {
    if (w.left <= 0) return {DockMove::Left, kDockStrip - w.width};
    if (w.left + w.width >= screenWidth) return {DockMove::Left, screenWidth - kDockStrip};
    if (w.top <= 1) return {DockMove::Top, kDockStrip - w.height};
    return {};
  }
  if (w.left <= 0) return {DockMove::Left, 0};
  if (w.left == screenWidth - kDockStrip) return {DockMove::Left, screenWidth - w.width};
  if (w.top <= 1) return {DockMove::Top, 0};
  return {};
}

void Dock_Tick() {
  WindowServices& s = services();
  Rect r = s.rect(Ctl::窗口);
  const DockMove move = decideDock(r, s.cursorPos(), s.screenWidth());
  switch (move.axis) {
    case DockMove::None:
      return;
    case DockMove::Left:
      if (r.left == move.to) return;
      r.left = move.to;
      break;
    case DockMove::Top:
      if (r.top == move.to) return;
      r.top = move.to;
      break;
  }
  s.setRect(Ctl::窗口, r);
}

void Dock_HideOnMinimise(std::string_view balloonTitle, std::string_view balloonText) {
  WindowServices& s = services();
  if (s.windowState() != kStateMinimised) return;
  // Without a tray icon a hidden window could never be brought back: it stays minimised.
  if (!s.trayIconShown()) return;
  s.setVisible(Ctl::窗口, false);
  s.setTimerPeriod(Ctl::时钟_靠侧边, 0);
  Tray_ShowBalloon(balloonTitle, balloonText, kBalloonInformation);
}

}  // namespace quorvane
