#include "app/session_start.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include "app/layout_window.h"
#include "core/user_folders.h"
#include "core/window_services.h"
#include "desktop/autostart.h"
#include "desktop/dock.h"

namespace quorvane {
namespace {
std::chrono::milliseconds g_trayWait{10'000};
}

void addStartWithSessionItem(QMenu& trayMenu) {
  QAction* item = trayMenu.addAction(QStringLiteral("开机自动启动"));
  item->setObjectName(QStringLiteral("开机自动启动"));
  item->setCheckable(true);
  item->setChecked(startsWithSession(programPath()));
  // The entry can change outside the program (a desktop's own settings).
  QObject::connect(&trayMenu, &QMenu::aboutToShow, item,
                   [item] { item->setChecked(startsWithSession(programPath())); });
  QObject::connect(item, &QAction::triggered, item,
                   [item](bool on) { item->setChecked(setStartWithSession(on, programPath())); });
}

void startHiddenInTray(LayoutWindow& window) {
  services().setTimerPeriod(Ctl::时钟_靠侧边, 0);  // no docking while hidden
  QTimer::singleShot(g_trayWait, &window, [&window] {
    if (window.isVisible() || services().trayIconShown()) return;
    window.show();
    services().setTimerPeriod(Ctl::时钟_靠侧边, kDockTimerPeriodMs);
  });
}

void setSessionTrayWaitForTesting(std::chrono::milliseconds wait) { g_trayWait = wait; }

}  // namespace quorvane
