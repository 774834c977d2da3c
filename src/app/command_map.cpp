#include "app/command_map.h"

#include <QMenu>
#include <QTimer>

#include "app/app_main.h"
#include "app/history_link.h"
#include "app/item_list_model.h"
#include "app/layout_window.h"
#include "app/session_start.h"
#include "app/shared_state.h"
#include "core/window_services.h"
#include "desktop/dock.h"
#include "desktop/links.h"
#include "desktop/tray.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"
#include "query/inclusion_check.h"
#include "update/startup_parameters.h"

namespace quorvane {
namespace {

void bindStartup(LayoutWindow& window) {
  window.bind(Ctl::时钟_网站配置, Event::Tick, [] {
    // Fires once: the first tick stops the timer.
    services().setTimerPeriod(Ctl::时钟_网站配置, 0);
    Startup_ReadRemoteParameters(Main_ShowReady);
  });
}

void bindQuery(LayoutWindow& window) {
  window.bind(Ctl::按钮_查询, Event::Clicked, Check_Start);
  window.submitOnEnter(Ctl::编辑框_标题, Ctl::按钮_查询);
  window.bind(Ctl::按钮_精准查询, Event::Clicked, Check_Precise);
}

// The history's items of the list menu, shown only when the program keeps a history.
void bindHistoryMenu(QMenu& menu) {
  QAction* before = menu.addSeparator();
  QAction* history = menu.addAction(QStringLiteral("查看收录历史"), [] { historyLink()->showItemHistory(); });
  QAction* exportAll = menu.addAction(QStringLiteral("导出结果..."), [] { historyLink()->exportResults(); });
  QAction* between = menu.addSeparator();
  QAction* alerts = menu.addAction(QStringLiteral("掉收录提醒"));
  alerts->setCheckable(true);
  QObject::connect(alerts, &QAction::triggered, [](bool on) { historyLink()->setDropAlertsOn(on); });
  QObject::connect(&menu, &QMenu::aboutToShow, [=] {
    HistoryLink* link = historyLink();
    for (QAction* a : {before, history, exportAll, between, alerts}) a->setVisible(link != nullptr);
    alerts->setChecked(link && link->dropAlertsOn());
  });
}

void bindMonitor(LayoutWindow& window) {
  window.bind(Ctl::按钮_导入宝贝全称, Event::Clicked, List_ImportTitles);
  window.bind(Ctl::按钮_新增宝贝, Event::Clicked, List_AddTitles);
  window.bind(Ctl::超级列表框1, Event::Clicked, List_RowClicked);
  window.bind(Ctl::超级列表框1, Event::RightClicked, List_RowRightClicked);
  window.bind(Ctl::按钮_清空宝贝全称, Event::Clicked, List_ClearTitleBox);
  window.bind(Ctl::编辑框_检索间隔, Event::EditingFinished, Monitor_IntervalChanged);
  window.bind(Ctl::按钮_开始自动监测, Event::Clicked, Monitor_Start);
  window.bind(Ctl::按钮_停止, Event::Clicked, Monitor_Stop);
  window.bind(Ctl::时钟_监测间隔, Event::Tick, Monitor_Tick);

  QMenu* menu = window.menu(Ctl::右键菜单);
  QObject::connect(menu->addAction(QStringLiteral("精准核对   ")), &QAction::triggered, Check_PreciseFromMenu);
  bindHistoryMenu(*menu);

  // Cells with a record paint in its colours; all others in the list's own.
  window.listModel()->setColourLookup([](int row, int column, ColourRef& text, ColourRef& back) {
    const std::optional<CellColour> c = cellColourTable().find(row, column);
    if (!c) return false;
    text = c->TextColour;
    back = c->BackColour;
    return true;
  });
}

void bindDesktop(LayoutWindow& window) {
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
  window.bind(Ctl::超级链接框2, Event::Clicked, openDownloadPage);
  window.bind(Ctl::超级按钮_客服1, Event::Clicked, Link_Contact1);
  window.bind(Ctl::超级按钮_客服2, Event::Clicked, Link_Contact2);
  window.bind(Ctl::超级按钮_客服3, Event::Clicked, Link_Contact3);

  if (QMenu* tray = window.menu(Ctl::托盘菜单)) {
    tray->addAction(QStringLiteral("Tarnwick店铺助手"), [] { openProductPage(1); });
    tray->addAction(QStringLiteral("Tarnwick推广助手"), [] { openProductPage(2); });
    tray->addSeparator();
    addStartWithSessionItem(*tray);
    tray->addAction(QStringLiteral("使用帮助"), [] { Link_Help(); });
    tray->addAction(QStringLiteral("退出"), [] { Tray_Exit(); });
  }
}

}  // namespace

void bindMainWindowCommands(LayoutWindow& window) {
  bindStartup(window);
  bindQuery(window);
  bindMonitor(window);
  bindDesktop(window);
}

}  // namespace quorvane
