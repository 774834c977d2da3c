#include "app/command_map.h"

#include <QActionGroup>
#include <QMenu>
#include <QTimer>

#include "app/drop_alerts.h"
#include "app/history_dialog.h"
#include "app/history_link.h"
#include "app/layout_window.h"
#include "app/main_window.h"
#include "app/session_start.h"
#include "app/shared_state.h"
#include "core/window_services.h"
#include "desktop/dock.h"
#include "desktop/links.h"
#include "desktop/tray.h"
#include "monitor/item_list.h"
#include "monitor/list_export.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_commands.h"
#include "monitor/monitor_settings.h"
#include "query/inclusion_check.h"
#include "update/startup_parameters.h"

namespace quorvane {
namespace {

void bindStartup(LayoutWindow& window) {
  window.bind(Ctl::时钟_网站配置, WindowEvent::Tick, [] {
    // Fires once: the first tick stops the timer.
    services().setTimerPeriod(Ctl::时钟_网站配置, 0);
    Startup_ReadRemoteParameters([] {
      Main_ShowReady();
      if (HistoryLink* history = historyLink()) history->noticeInStatusBar();
      // Once the panel is open for work, not inside the reading.
      services().post(resumeMonitoringIfKept);
    });
  });
}

void bindQuery(LayoutWindow& window) {
  window.bind(Ctl::按钮_查询, WindowEvent::Clicked, Check_Start);
  window.submitOnEnter(Ctl::编辑框_标题, Ctl::按钮_查询);
  window.bind(Ctl::按钮_精准查询, WindowEvent::Clicked, Check_Precise);
}

// The history's items of the list menu, shown only when the program keeps a history.
void bindHistoryMenu(QMenu& menu) {
  QAction* before = menu.addSeparator();
  QAction* history = menu.addAction(QStringLiteral("查看收录历史"), [] { historyLink()->showItemHistory(); });
  QAction* exportAll = menu.addAction(QStringLiteral("导出结果..."), List_ExportResults);
  QAction* reference = menu.addAction(QStringLiteral("设为参照宝贝"), List_ToggleReference);
  reference->setCheckable(true);
  QAction* trend = menu.addAction(QStringLiteral("收录趋势"), [] { historyLink()->showTrend(); });
  // The history settings: how long single checks are kept, and the file as a whole.
  QMenu* settings = menu.addMenu(QStringLiteral("历史记录设置"));
  QMenu* keep = settings->addMenu(QStringLiteral("单次查询保留"));
  auto* keepChoices = new QActionGroup(keep);
  for (const int days : kKeepChecksDaysChoices) {
    QAction* choice = keep->addAction(days == 0 ? QStringLiteral("永久保留") : QStringLiteral("%1 天").arg(days));
    choice->setCheckable(true);
    choice->setData(days);
    keepChoices->addAction(choice);
    QObject::connect(choice, &QAction::triggered, [days] { historyLink()->setKeepChecksDays(days); });
  }
  // The size budget, with what the history takes now beside it.
  QAction* size = settings->addAction(QStringLiteral("大小上限..."), [] { historyLink()->showSizeBudget(); });
  size->setObjectName(QStringLiteral("historySizeAction"));
  settings->addSeparator();
  settings->addAction(QStringLiteral("备份历史..."), [] { historyLink()->backUp(); });
  settings->addAction(QStringLiteral("恢复历史..."), [] { historyLink()->restore(); });
  QAction* between = menu.addSeparator();
  QAction* alerts = menu.addAction(QStringLiteral("掉收录提醒"));
  alerts->setCheckable(true);
  QObject::connect(alerts, &QAction::triggered, [](bool on) {
    if (DropAlerts* drops = dropAlerts()) drops->setOn(on);
  });
  QObject::connect(&menu, &QMenu::aboutToShow, [=] {
    const bool kept = historyLink() != nullptr;
    for (QAction* a : {before, history, exportAll, reference, trend, settings->menuAction(), between}) {
      a->setVisible(kept);
    }
    const ItemRow* selected = listRows().row(services().listSelectedRow());
    reference->setChecked(selected && selected->reference);
    for (QAction* choice : keepChoices->actions()) {
      choice->setChecked(kept && choice->data().toInt() == historyLink()->keepChecksDays());
    }
    if (kept) {
      size->setText(QStringLiteral("大小上限：%1 MB（现用 %2）...")
                        .arg(historyLink()->sizeBudgetMb())
                        .arg(megabytesText(historyLink()->diskBytes())));
    }
    alerts->setVisible(dropAlerts() != nullptr);
    alerts->setChecked(dropAlerts() && dropAlerts()->on());
  });
}

void bindMonitor(LayoutWindow& window) {
  window.bind(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked, List_ImportTitles);
  window.bind(Ctl::按钮_新增宝贝, WindowEvent::Clicked, List_AddTitles);
  window.bind(Ctl::超级列表框1, WindowEvent::Clicked, List_RowClicked);
  window.bind(Ctl::超级列表框1, WindowEvent::RightClicked, List_RowRightClicked);
  window.bind(Ctl::按钮_清空宝贝全称, WindowEvent::Clicked, List_ClearTitleBox);
  window.bind(Ctl::编辑框_检索间隔, WindowEvent::EditingFinished, Monitor_IntervalChanged);
  window.bind(Ctl::按钮_开始自动监测, WindowEvent::Clicked, Monitor_Start);
  window.bind(Ctl::按钮_停止, WindowEvent::Clicked, Monitor_Stop);
  window.bind(Ctl::单选框_查询全部, WindowEvent::Clicked, Monitor_CheckModeChanged);
  window.bind(Ctl::单选框_只查未收录, WindowEvent::Clicked, Monitor_CheckModeChanged);
  window.bind(Ctl::超级列表框1, WindowEvent::DeletePressed, List_RemoveSelected);
  window.bind(Ctl::时钟_监测间隔, WindowEvent::Tick, Monitor_Tick);

  QMenu* menu = window.menu(Ctl::右键菜单);
  QObject::connect(menu->addAction(QStringLiteral("精准核对   ")), &QAction::triggered, Check_PreciseFromMenu);
  bindHistoryMenu(*menu);
  menu->addSeparator();
  QObject::connect(menu->addAction(QStringLiteral("删除选中的宝贝")), &QAction::triggered, List_RemoveSelected);
}

void bindDesktop(LayoutWindow& window) {
  window.bind(Ctl::时钟_靠侧边, WindowEvent::Tick, Dock_Tick);
  // Runs once the state change is complete: a hide inside it would be undone
  // by the show that follows a minimise.
  window.bind(Ctl::窗口, WindowEvent::StateChanged, [&window] {
    QTimer::singleShot(0, &window, [] {
      const AppTexts& t = appTexts();
      Dock_HideOnMinimise(t.TrayTitleText, t.TrayInfoText);
    });
  });

  window.bind(Ctl::超级链接框1, WindowEvent::Clicked, Link_Help);
  window.bind(Ctl::超级链接框3, WindowEvent::Clicked, Link_Help);
  window.bind(Ctl::超级链接框2, WindowEvent::Clicked, openDownloadPage);
  window.bind(Ctl::超级按钮_客服1, WindowEvent::Clicked, Link_Contact1);
  window.bind(Ctl::超级按钮_客服2, WindowEvent::Clicked, Link_Contact2);
  window.bind(Ctl::超级按钮_客服3, WindowEvent::Clicked, Link_Contact3);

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
