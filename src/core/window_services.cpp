#include "core/window_services.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/shutdown.h"

namespace quorvane {
namespace {

// Stands in while no window exists, and after it is gone: reads are empty,
// changes are dropped, waits sleep.
class QuietServices final : public WindowServices {
 public:
  std::string text(Ctl, Win) override { return {}; }
  void setText(Ctl, std::string_view, Win) override {}
  void appendText(Ctl, std::string_view, Win) override {}
  bool isVisible(Ctl, Win) override { return false; }
  void setVisible(Ctl, bool, Win) override {}
  bool isEnabled(Ctl, Win) override { return false; }
  void setEnabled(Ctl, bool, Win) override {}
  Rect rect(Ctl, Win) override { return {}; }
  void setRect(Ctl, Rect, Win) override {}
  bool isChecked(Ctl, Win) override { return false; }
  void setChecked(Ctl, bool, Win) override {}
  int windowState(Win) override { return kStateNormal; }
  void setWindowState(int, Win) override {}
  void setAlwaysOnTop(bool, Win) override {}
  void setProgress(Ctl, int, Win) override {}
  int currentTab(Ctl) override { return 0; }
  void setCurrentTab(Ctl, int) override {}
  int timerPeriod(Ctl, Win) override { return 0; }
  void setTimerPeriod(Ctl, int, Win) override {}
  void setPicture(Ctl, Picture, Win) override {}
  void setFocus(Ctl, Win) override {}
  void setDialogFolder(std::string_view) override {}
  void setHtml(Ctl, std::string_view, Win) override {}
  void listScrollTo(int) override {}
  int listSelectedRow() override { return -1; }
  std::vector<int> listSelectedRows() override { return {}; }
  void listSelectRow(int) override {}
  void setPaneText(int, std::string_view) override {}
  std::string paneText(int) override { return {}; }
  void setPaneWidth(int, int) override {}
  int messageBox(std::string_view, int flags, std::string_view) override { return flags & kMbYesNo ? kIdNo : kIdOk; }
  std::optional<std::string> chooseFile() override { return std::nullopt; }
  std::optional<std::string> chooseSaveFile(std::string_view) override { return std::nullopt; }
  std::optional<std::string> chooseBackupFile(std::string_view, bool) override { return std::nullopt; }
  void openUrl(std::string_view) override {}
  bool startProgram(std::string_view) override { return false; }
  void popupMenu(Ctl, Point) override {}
  Point cursorPos() override { return {}; }
  int screenWidth() override { return 0; }
  bool showBalloon(std::string_view, std::string_view, int) override { return false; }
  void popupTrayMenu() override {}
  bool trayIconShown() override { return false; }
  void loadUpdaterWindowModal() override {}
  void loadMainWindowModal() override {}
  void destroyWindow(Win) override {}
  void exitProcess(int) override {}
  void invoke(const std::function<void()>& routine) override { routine(); }
  void post(std::function<void()>) override {}
  void pump() override {}
  void waitPumping(std::int64_t microseconds) override { sleepUnlessShutdown(std::chrono::microseconds(microseconds)); }
};

QuietServices g_quiet;
std::atomic<WindowServices*> g_services{&g_quiet};

}  // namespace

WindowServices& services() { return *g_services.load(std::memory_order_acquire); }

void installServices(WindowServices* s) { g_services.store(s ? s : &g_quiet, std::memory_order_release); }

}  // namespace quorvane
