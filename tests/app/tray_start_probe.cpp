// The real program as the desktop starts it, on a data folder of the test's,
// its parameter pages out of reach (offscreen unless a platform is named):
//   tray_start_probe <folder> [--autostart]
// With --autostart it starts hidden in the tray; without, it shows and then
// goes into the tray. Each time its main window has come forward it prints
// "forward" and goes back into the tray, and prints "hidden" once there.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/data_folder.h"
#include "app/session_start.h"
#include "core/dialog_seams.h"
#include "core/user_folders.h"
#include "core/window_services.h"
#include "desktop/autostart.h"
#include "desktop/dock.h"
#include "desktop/tray.h"
#include "support/scaled_waits.h"
#include "support/site_support.h"
#include "update/ini_cache.h"

namespace {

using namespace quorvane;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Into the tray as a minimise with a tray host does it.
void hide() {
  services().setVisible(Ctl::窗口, false);
  services().setTimerPeriod(Ctl::时钟_靠侧边, 0);
  say("hidden");
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::filesystem::path folder = argv[1];
  std::vector<std::string> arguments(argv, argv + argc);
  arguments.erase(arguments.begin() + 1);
  const bool bySession = startedBySession(arguments);

  setAddressesForTesting(testing::closedAddresses());
  setConfigFoldersForTesting(folder, folder);
  setDataFolderForTesting(folder / "data");
  dialogSeams().messageBox = [](const MessageBoxCall&) { return 1; };
  dialogSeams().openUrl = [](const std::string&) {};
  // No tray host offscreen: the window stays hidden instead of showing after the wait.
  setSessionTrayWaitForTesting(std::chrono::hours(1));
  testing::ScaledWaits waits{2};  // a window back from the tray stays on top half a second

  bool hidden = bySession;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&hidden] {
    WindowServices& s = services();
    // Forward once it shows and its docking runs again: restoreFromTray has ended.
    const bool forward = s.isVisible(Ctl::窗口) && s.timerPeriod(Ctl::时钟_靠侧边) == kDockTimerPeriodMs;
    if (hidden && forward) {
      say("forward");
      hidden = false;
    }
    if (!hidden && forward) {
      hide();
      hidden = true;
    }
  });
  QTimer::singleShot(0, [&watch, bySession] {
    if (bySession) say("hidden");
    watch.start(20);
  });
  return endOfRun(runApp(app, bySession ? StartMode::HiddenInTray : StartMode::Shown));
}
