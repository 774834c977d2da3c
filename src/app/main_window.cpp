#include "app/main_window.h"

#include <QDir>
#include <QPointer>

#include "app/layout_window.h"
#include "app/monitor_host.h"
#include "app/qt_text.h"
#include "app/qt_window_services.h"
#include "app/shared_state.h"
#include "app/skin.h"
#include "app/tray_icon.h"
#include "app/viewer_pages.h"
#include "core/maker.h"
#include "core/version.h"
#include "desktop/tray.h"

namespace quorvane {
namespace {

QPointer<LayoutWindow> g_main;  // window thread only

std::string caption() { return "Quorvane V" + appTexts().VersionText + "  客服QQ:" + kContactNumbers; }

// Puts the window's icon into the tray with the tip and hands the mouse events
// to Tray_OnMouse. A window without an icon gets no tray icon. The icon goes
// with the window.
void installTrayIcon(QtWindowServices& services, LayoutWindow& window) {
  if (window.windowIcon().isNull()) return;
  auto* tray = new TrayIcon(window.windowIcon(), qs(fitTrayTip(trayTipText())), &window);
  tray->setObjectName(QStringLiteral("trayIcon"));
  QObject::connect(tray, &TrayIcon::leftPressed, &window, [] { Tray_OnMouse(kTrayLeftButtonDown); });
  QObject::connect(tray, &TrayIcon::doubleClicked, &window, [] { Tray_OnMouse(kTrayLeftDoubleClick); });
  QObject::connect(tray, &TrayIcon::rightPressed, &window, [] { Tray_OnMouse(kTrayRightButtonDown); });
  services.attachTrayIcon(tray);
}

}  // namespace

LayoutWindow* mainWindow() { return g_main.data(); }

void applyCaptionAndTrayTexts() {
  AppTexts& t = appTexts();
  services().setText(Ctl::窗口, caption());
  t.TrayTitleText = "Quorvane V" + t.VersionText;
  t.TrayInfoText = "当前版本：" + t.VersionText + "  发布时间：" + kReleaseDate +
                   "\r\n-------------\r\nTarnwick网址：" + kMakerWebAddress;
}

void Main_OnCreated(QtWindowServices& qtServices) {
  g_main = qtServices.mainWindow();
  WindowServices& s = qtServices;
  AppTexts& t = appTexts();
  Skin_Attach(28);
  t.VersionText = kVersionText;
  if (g_main) {
    installTrayIcon(qtServices, *g_main);
    new MonitorHost(g_main);
  }
  applyCaptionAndTrayTexts();
  s.setDialogFolder(QDir::currentPath().toStdString());
  s.setChecked(Ctl::单选框_查询全部, true);
  s.setFocus(Ctl::按钮_查询);
  s.setPaneText(kStatePane, " 正在加载...");
  s.setPaneText(kMessagePane, " 面板已锁定，请等待加载完成哦(大约需要1-10秒)");
  // The parameters are read once the message loop runs, after the window is shown.
  s.setTimerPeriod(Ctl::时钟_网站配置, 10);
  loadViewerPages();
}

void Main_ShowReady() {
  WindowServices& s = services();
  applyCaptionAndTrayTexts();
  s.setPaneText(kStatePane, " 运行正常");
  s.setPaneText(kMessagePane, " 全自动监测宝贝收录情况，防止掉收录，随时掌握您的宝贝收录变化！");
}

void bringMainWindowForward() {
  if (!services().isVisible(Ctl::窗口)) {
    restoreFromTray();
    return;
  }
  if (LayoutWindow* window = mainWindow()) {
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
}

}  // namespace quorvane
