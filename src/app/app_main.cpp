#include "app/app_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "app/command_map.h"
#include "app/data_folder.h"
#include "app/history_and_alerts.h"
#include "app/history_link.h"
#include "app/layout_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/qt_window_services.h"
#include "app/session_start.h"
#include "app/shared_state.h"
#include "app/single_instance.h"
#include "app/tab_control.h"
#include "core/app_identity.h"
#include "core/shutdown.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "desktop/autostart.h"
#include "desktop/dock.h"
#include "net/socket_client.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

void setApplicationFont(QApplication& app) {
  QFont f = app.font();
  QStringList families = chineseFontFamilies();
  families.append(f.family());
  f.setFamilies(families);
  f.setPixelSize(12);
  app.setFont(f);
}

}  // namespace

LayoutWindow* loadMainWindow(QtWindowServices& qtServices) {
  auto* window = new LayoutWindow(mainWindowLayout(), nullptr, Qt::Window);
  window->setObjectName(qtName(Win::主窗口));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setFixedSize(kMainClientWidth, kMainClientHeight);
  window->move(50, 50);
  window->setWindowIcon(appIcon());
  window->tabs()->setLocked(true);  // unlocked once the start-up parameters are read

  window->addTimer(Ctl::时钟_网站配置, 0);
  window->addTimer(Ctl::时钟_监测间隔, 0);
  window->addTimer(Ctl::时钟_靠侧边, kDockTimerPeriodMs);
  window->addMenu(Ctl::右键菜单);
  window->addMenu(Ctl::托盘菜单);

  bindMainWindowCommands(*window);

  qtServices.attachMainWindow(window);
  Main_OnCreated(qtServices);
  return window;
}

int App_Main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The window's class and the desktop entry it belongs to, whatever the executable is called.
  QCoreApplication::setApplicationName(QString::fromUtf8(kProgramName.data(), kProgramName.size()));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kAppId.data(), kAppId.size()));
  std::vector<std::string> arguments;
  for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
  return endOfRun(runApp(app, startedBySession(arguments) ? StartMode::HiddenInTray : StartMode::Shown));
}

int endOfRun(int code) {
  if (runningWorkers() > 0) {
    // A worker still inside a fetch or a socket wait cannot be joined: the
    // process ends here, so no library is cleaned up and nothing freed under it.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

bool loadFrameworkTexts(QApplication& app) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

int runApp(QApplication& app, StartMode mode) {
  webGlobalInit();  // before any worker fetches
  setApplicationFont(app);
  loadFrameworkTexts(app);
  app.setQuitOnLastWindowClosed(false);

  App_CreateSharedState();
  struct FreeAtEnd {
    ~FreeAtEnd() { App_FreeSharedState(); }
  } freeAtEnd;
  socketLibrary().Start();

  // One program at a time on the same data: a second start brings the first
  // forward. The command line's monitor holds the same lock: while it runs, the
  // window does not, nor while the lock file is one it cannot use. A folder that
  // cannot be written at all holds no history either: the window then runs
  // without one and says so.
  const std::filesystem::path folder = dataFolder();
  SingleInstance instance(folder);
  switch (instance.claim()) {
    case SingleInstance::Claim::HandedOver:
      return 0;
    case SingleInstance::Claim::NoAnswer:
      QtWindowServices().messageBox("Quorvane 已经在运行了，请在托盘里找到它。", kMbExclamation, "提示");
      return 0;
    case SingleInstance::Claim::Refused:
      QtWindowServices().messageBox(instance.refusal(), kMbExclamation, "提示");
      return 0;
    case SingleInstance::Claim::First:
    case SingleInstance::Claim::NoFolder:
      break;
  }
  QObject::connect(&instance, &SingleInstance::comeForwardAsked, [] { bringMainWindowForward(); });

  // On the heap: if a worker outlives the window it must still find the
  // services (closed, so doing nothing), so they are then never freed.
  auto* services = new QtWindowServices;
  QtWindowServices& qtServices = *services;
  installServices(services);

  HistoryLink history;
  history.startOpening(folder);  // read while the window is built
  LayoutWindow* window = loadMainWindow(qtServices);
  HistoryAndAlerts historyAndAlerts(qtServices, history, folder);
  // The end of the main window is the end of the process.
  QObject::connect(window, &QObject::destroyed, &app, [] {
    requestShutdown();
    QCoreApplication::exit(0);
  });
  if (mode == StartMode::HiddenInTray) {
    startHiddenInTray(*window);
  } else {
    window->show();
  }

  const int code = app.exec();
  requestShutdown();
  // The history is written to its end before any worker can hold the process back.
  historyAndAlerts.close();
  if (waitForWorkers(kWorkerGraceMs)) {
    installServices(nullptr);
    delete services;
  }
  return code;
}

bool waitForWorkers(int graceMs) {
  QElapsedTimer clock;
  clock.start();
  while (runningWorkers() > 0) {
    if (clock.elapsed() > graceMs) return false;
    // Calls the workers posted to the window thread still run (and do nothing).
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace quorvane
