#include "desktop/tray.h"

#include "core/addresses.h"
#include "core/maker.h"
#include "core/window_services.h"
#include "desktop/dock_timer.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {

std::string trayTipText() {
  return fitTrayTip(std::string("Tarnwick旗下软件\r\n名称：Quorvane\r\nTarnwick网址：") + kMakerWebAddress);
}

std::string fitTrayTip(std::string_view tip) { return std::string(cutUtf8(tip, kTrayTipBytes)); }

bool Tray_ShowBalloon(std::string_view title, std::string_view text, int iconKind) {
  return services().showBalloon(cutUtf8(title, kBalloonTitleBytes), cutUtf8(text, kBalloonTextBytes), iconKind);
}

void Tray_OnMouse(int mouseMessage) {
  switch (mouseMessage) {
    case kTrayRightButtonDown:
      services().popupTrayMenu();
      break;
    case kTrayLeftButtonDown:
      restoreFromTray();
      break;
    case kTrayLeftDoubleClick:
      services().openUrl(addresses().home);
      break;
    default:
      break;
  }
}

void restoreFromTray() {
  WindowServices& s = services();
  if (s.isVisible(Ctl::窗口)) return;
  s.setVisible(Ctl::窗口, true);
  s.setWindowState(kStateRestoreCentred);
  s.setAlwaysOnTop(true);
  // Tray events, menu commands and timers keep running meanwhile; a second
  // press finds the window visible and does nothing.
  Wait_Pumping(kRestoredOnTopMicroseconds);
  s.setAlwaysOnTop(false);
  s.setTimerPeriod(Ctl::时钟_靠侧边, kDockTimerPeriodMs);
}

void Tray_Exit() { services().destroyWindow(Win::主窗口); }

}  // namespace quorvane
