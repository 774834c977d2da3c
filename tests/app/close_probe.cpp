// The real program's start-up and message loop (offscreen unless a platform is
// named), pointed at a site given on the command line, closing its main window
// at a chosen moment:
//   close_probe <site> <config folder> <titles file> startup|pass|check|message|lock|update
// "message" closes nothing and answers no message box: the real box shows.
// "lock" closes the window only when it is still there after 15 s.
// "update" lets the update run its course and opens pages for real (xdg-open on PATH).
// It prints each message box's text and the moment of the close (steady clock,
// nanoseconds) and exits with the program's own exit code.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/app_main.h"
#include "app/data_folder.h"
#include "app/layout_window.h"
#include "app/tab_control.h"
#include "core/dialog_seams.h"
#include "core/user_folders.h"
#include "support/site_support.h"
#include "update/ini_cache.h"

namespace {

using namespace quorvane;

LayoutWindow* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == qtName(Win::主窗口)) return qobject_cast<LayoutWindow*>(w);
  }
  return nullptr;
}

void closeNow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("closed %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stdout);
  if (LayoutWindow* w = mainWindow()) w->close();
}

// Runs `then` once the panel is unlocked.
void whenReady(std::function<void()> then) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, then] {
    LayoutWindow* w = mainWindow();
    if (!w || w->tabs()->isLocked()) return;
    poll->deleteLater();
    then();
  });
  poll->start(10);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 5) return 2;
  const std::string site = argv[1], configFolder = argv[2], titles = argv[3], phase = argv[4];
  setAddressesForTesting(testing::addressesOn(site));
  setConfigFoldersForTesting(configFolder, configFolder);
  setDataFolderForTesting(std::filesystem::path(configFolder) / "data");  // history and lock of this run
  if (phase != "message") {
    dialogSeams().messageBox = [](const MessageBoxCall& m) {
      std::printf("message %s\n", m.text.c_str());
      std::fflush(stdout);
      return 1;
    };
  }
  dialogSeams().chooseFile = [titles] { return std::optional<std::string>(titles); };
  if (phase != "update") dialogSeams().openUrl = [](const std::string&) {};

  if (phase == "startup") {
    QTimer::singleShot(400, closeNow);  // while the (slow) parameter pages are read
  } else if (phase == "pass") {
    whenReady([] {
      mainWindow()->fire(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked);
      QTimer::singleShot(0, [] { mainWindow()->fire(Ctl::按钮_开始自动监测, WindowEvent::Clicked); });
      QTimer::singleShot(2500, closeNow);
    });
  } else if (phase == "lock") {
    QTimer::singleShot(15000, closeNow);
  } else if (phase == "check") {
    whenReady([] {
      mainWindow()->as<QPlainTextEdit>(Ctl::编辑框_标题)->setPlainText(QStringLiteral("慢慢的连衣裙"));
      mainWindow()->fire(Ctl::按钮_查询, WindowEvent::Clicked);
      QTimer::singleShot(300, closeNow);
    });
  }
  return endOfRun(runApp(app));
}
