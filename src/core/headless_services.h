#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/window_services.h"

namespace quorvane {

// Window services with no window: the thread that made them stands for the
// window thread. Reads give back what was last set, calls from workers are
// carried to that thread and run while it pumps or waits, and the timers bound
// here tick there. Message boxes, file choices, the browser and program starts
// go through the dialog seams (dialog_seams.h) and are otherwise answered as a
// closed dialog would be. The command line and the logic tests stand on these.
class HeadlessServices : public WindowServices {
 public:
  HeadlessServices();
  ~HeadlessServices() override;

  // The window is gone: posted calls are dropped (their callers released) and
  // every later call from a worker does nothing.
  void close();
  // A routine for a timer's ticks (the period comes from setTimerPeriod).
  void bindTimer(Ctl timer, std::function<void()> tick);
  // Runs a routine once, after the delay, on this thread while it pumps or waits.
  void runLater(std::chrono::milliseconds delay, std::function<void()> routine);

  std::string text(Ctl c, Win w) override;
  void setText(Ctl c, std::string_view text, Win w) override;
  void appendText(Ctl c, std::string_view text, Win w) override;
  bool isVisible(Ctl c, Win w) override;
  void setVisible(Ctl c, bool visible, Win w) override;
  bool isEnabled(Ctl c, Win w) override;
  void setEnabled(Ctl c, bool enabled, Win w) override;
  Rect rect(Ctl, Win) override { return {}; }
  void setRect(Ctl, Rect, Win) override {}
  bool isChecked(Ctl c, Win w) override;
  void setChecked(Ctl c, bool checked, Win w) override;
  int windowState(Win) override { return kStateNormal; }
  void setWindowState(int, Win) override {}
  void setAlwaysOnTop(bool, Win) override {}
  void setProgress(Ctl c, int position, Win w) override;
  int currentTab(Ctl c) override;
  void setCurrentTab(Ctl c, int index) override;
  int timerPeriod(Ctl c, Win w) override;
  void setTimerPeriod(Ctl c, int milliseconds, Win w) override;
  void setPicture(Ctl, Picture, Win) override {}
  void setFocus(Ctl, Win) override {}
  void setDialogFolder(std::string_view) override {}
  void setHtml(Ctl c, std::string_view html, Win w) override;
  void listScrollTo(int) override {}
  int listSelectedRow() override;
  std::vector<int> listSelectedRows() override;
  void listSelectRow(int row) override;
  void setPaneText(int pane, std::string_view text) override;
  std::string paneText(int pane) override;
  void setPaneWidth(int, int) override {}
  int messageBox(std::string_view text, int flags, std::string_view title) override;
  std::optional<std::string> chooseFile() override;
  std::optional<std::string> chooseSaveFile(std::string_view suggested) override;
  std::optional<std::string> chooseBackupFile(std::string_view suggested, bool save) override;
  void openUrl(std::string_view url) override;
  bool startProgram(std::string_view path) override;
  void popupMenu(Ctl, Point) override {}
  Point cursorPos() override { return {}; }
  int screenWidth() override { return 0; }
  bool showBalloon(std::string_view, std::string_view, int) override { return false; }
  void popupTrayMenu() override {}
  bool trayIconShown() override { return false; }
  void loadUpdaterWindowModal() override;
  void loadMainWindowModal() override {}
  void destroyWindow(Win w) override;
  void exitProcess(int code) override;
  void invoke(const std::function<void()>& routine) override;
  void post(std::function<void()> routine) override;
  void pump() override;
  void waitPumping(std::int64_t microseconds) override;

 protected:
  bool onOwnThread() const { return std::this_thread::get_id() == m_owner; }

 private:
  struct Posted;
  struct Timer {
    int period = 0;
    std::chrono::steady_clock::time_point next;
    std::function<void()> tick;
  };
  // Runs what workers posted and the timers that are due; true when anything ran.
  bool runDue();
  std::chrono::steady_clock::time_point nextTimer() const;
  static std::pair<Ctl, Win> key(Ctl c, Win w) { return {c, w}; }

  const std::thread::id m_owner;
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::shared_ptr<Posted>> m_queue;
  bool m_closed = false;
  // What was last set, as a window would keep it. Owner thread only.
  std::map<std::pair<Ctl, Win>, std::string> m_texts;
  std::map<std::pair<Ctl, Win>, bool> m_visible, m_enabled, m_checked;
  std::map<Ctl, int> m_tabs;
  std::map<Ctl, Timer> m_timers;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> m_later;
  std::string m_panes[2];
  int m_selectedRow = -1;
};

}  // namespace quorvane
