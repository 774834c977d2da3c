#include <QMenu>
#include <QTimer>

#include "app/commands.h"
#include "app/layout_window.h"
#include "app/shared_state.h"
#include "desktop/dock.h"
#include "desktop/links.h"
#include "desktop/tray.h"

namespace quorvane {

void bindDesktopCommands(LayoutWindow& window) {
  window.bind(Ctl::时钟_靠侧边, Event::Tick, Dock_Tick);
  // Runs once the state change is complete: a hide inside it would be undone
  // by the show that follows a minimise.
  window.bind(Ctl::窗口, Event::StateChanged, [&window] {
    QTimer::singleShot(0, &window, [] {
      const AppTexts& t = appTexts();
      Dock_HideOnMinimise(t.TrayTitleText, t.TrayInfoText);
    });
  });

  window.bind(Ctl::超级链接框1, Event::Clicked, Link_Help);
  window.bind(Ctl::超级链接框3, Event::Clicked, Link_Help);
  window.bind(Ctl::超级链接框2, Event::Clicked, Link_Download);
  window.bind(Ctl::超级按钮_客服1, Event::Clicked, Link_Contact1);
  window.bind(Ctl::超级按钮_客服2, Event::Clicked, Link_Contact2);
  window.bind(Ctl::超级按钮_客服3, Event::Clicked, Link_Contact3);

  if (QMenu* tray = window.menu(Ctl::托盘菜单)) {
    tray->addAction(QStringLiteral("Tarnwick店铺助手"), [] { Link_Product(1); });
    tray->addAction(QStringLiteral("Tarnwick推广助手"), [] { Link_Product(2); });
    tray->addSeparator();
    tray->addAction(QStringLiteral("使用帮助"), [] { Link_Help(); });
    tray->addAction(QStringLiteral("退出"), [] { Tray_Exit(); });
  }
}

}  // namespace quorvane
