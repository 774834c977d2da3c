#pragma once

#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "app/layout_window.h"
#include "app/tray_icon.h"
#include "app/window_thread_call.h"
#include "core/window_services.h"
#endif

namespace quorvane {

// The window services over Qt. Calls from workers are carried to the window
// thread and waited for; after the main window is gone every call is a no-op.
class QtWindowServices final : public QObject, public WindowServices {
  Q_OBJECT
 public:
  QtWindowServices();
  ~QtWindowServices() override;

  void attachMainWindow(LayoutWindow* window);
  void attachUpdaterWindow(LayoutWindow* window);
  // The tray icon that shows balloons; it goes with the main window.
  void attachTrayIcon(TrayIcon* icon);
  LayoutWindow* mainWindow() const { return m_main; }
  LayoutWindow* updaterWindow() const { return m_updater; }
  TrayIcon* trayIcon() const { return m_tray; }
  // The updater window, shown modal until it closes (what loadUpdaterWindowModal
  // does unless the dialog seams answer for it).
  void showUpdaterWindow();

  std::string text(Ctl c, Win w) override;
  void setText(Ctl c, std::string_view text, Win w) override;
  void appendText(Ctl c, std::string_view text, Win w) override;
  bool isVisible(Ctl c, Win w) override;
  void setVisible(Ctl c, bool visible, Win w) override;
  bool isEnabled(Ctl c, Win w) override;
  void setEnabled(Ctl c, bool enabled, Win w) override;
  Rect rect(Ctl c, Win w) override;
  void setRect(Ctl c, Rect r, Win w) override;
  bool isChecked(Ctl c, Win w) override;
  void setChecked(Ctl c, bool checked, Win w) override;
  int windowState(Win w) override;
  void setWindowState(int state, Win w) override;
  void setAlwaysOnTop(bool onTop, Win w) override;
  void setProgress(Ctl c, int position, Win w) override;
  int currentTab(Ctl c) override;
  void setCurrentTab(Ctl c, int index) override;
  int timerPeriod(Ctl c, Win w) override;
  void setTimerPeriod(Ctl c, int milliseconds, Win w) override;
  void setPicture(Ctl c, Picture p, Win w) override;
  void setFocus(Ctl c, Win w) override;
  void setDialogFolder(std::string_view folder) override;
  void setHtml(Ctl c, std::string_view html, Win w) override;
  void listScrollTo(int row) override;
  int listSelectedRow() override;
  std::vector<int> listSelectedRows() override;
  void listSelectRow(int row) override;
  void setPaneText(int pane, std::string_view text) override;
  std::string paneText(int pane) override;
  void setPaneWidth(int pane, int width) override;
  int messageBox(std::string_view text, int flags, std::string_view title) override;
  std::optional<std::string> chooseFile() override;
  std::optional<std::string> chooseSaveFile(std::string_view suggested) override;
  std::optional<std::string> chooseBackupFile(std::string_view suggested, bool save) override;
  void openUrl(std::string_view url) override;
  bool startProgram(std::string_view path) override;
  void popupMenu(Ctl menu, Point at) override;
  Point cursorPos() override;
  int screenWidth() override;
  bool showBalloon(std::string_view title, std::string_view text, int iconKind) override;
  void popupTrayMenu() override;
  bool trayIconShown() override;
  void loadUpdaterWindowModal() override;
  void loadMainWindowModal() override;
  void destroyWindow(Win w) override;
  void exitProcess(int code) override;
  void invoke(const std::function<void()>& routine) override;
  void post(std::function<void()> routine) override;
  void pump() override;
  void waitPumping(std::int64_t microseconds) override;

 private:
  // Runs f on the window thread and waits for its result.
  template <class F>
  auto onWindowThread(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (QThread::currentThread() == thread()) return f();
    if (m_closed.load()) return R();
    return CallOnThreadAndWait(this, f);
  }
  void openInBrowser(const std::string& address);
  void watchDetachedProcess(pid_t pid, std::function<void(int)> ended);
  static constexpr int kDetachedProcessPollMs = 100;
  LayoutWindow* window(Win w) const;
  QWidget* widget(Ctl c, Win w) const;

  QPointer<LayoutWindow> m_main;
  QPointer<LayoutWindow> m_updater;
  QPointer<TrayIcon> m_tray;
  std::atomic<bool> m_closed{false};
  QString m_dialogFolder;
};

}  // namespace quorvane
