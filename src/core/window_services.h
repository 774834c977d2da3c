#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/colour.h"
#include "core/controls.h"
#include "core/message_box_flags.h"

namespace quorvane {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Window states as the routines use them.
enum WindowState { kStateNormal = 0, kStateRestoreCentred = 1, kStateMinimised = 2, kStateMaximised = 3 };

// The panes of the status bar 状态条1.
enum StatusPane : int { kStatePane = 0, kMessagePane = 1 };

// Every read or change of what the user sees goes through this interface.
// Calls are allowed from any thread; implementations carry them to the window
// thread and wait, so a value set shows at once and a value read is current.
// Once the window is gone every call does nothing and reads give empty values.
class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // Properties. Ctl::窗口 addresses the window itself.
  virtual std::string text(Ctl c, Win w = Win::主窗口) = 0;
  // Setting an edit box's text raises its text-change event once before returning.
  virtual void setText(Ctl c, std::string_view text, Win w = Win::主窗口) = 0;
  virtual void appendText(Ctl c, std::string_view text, Win w = Win::主窗口) = 0;
  virtual bool isVisible(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setVisible(Ctl c, bool visible, Win w = Win::主窗口) = 0;
  virtual bool isEnabled(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setEnabled(Ctl c, bool enabled, Win w = Win::主窗口) = 0;
  virtual Rect rect(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setRect(Ctl c, Rect r, Win w = Win::主窗口) = 0;
  virtual bool isChecked(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setChecked(Ctl c, bool checked, Win w = Win::主窗口) = 0;
  virtual int windowState(Win w = Win::主窗口) = 0;
  virtual void setWindowState(int state, Win w = Win::主窗口) = 0;
  virtual void setAlwaysOnTop(bool onTop, Win w = Win::主窗口) = 0;
  virtual void setProgress(Ctl c, int position, Win w = Win::主窗口) = 0;
  virtual int currentTab(Ctl c) = 0;
  virtual void setCurrentTab(Ctl c, int index) = 0;
  virtual int timerPeriod(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setTimerPeriod(Ctl c, int milliseconds, Win w = Win::主窗口) = 0;
  virtual void setPicture(Ctl c, Picture p, Win w = Win::主窗口) = 0;
  virtual void setFocus(Ctl c, Win w = Win::主窗口) = 0;
  virtual void setDialogFolder(std::string_view folder) = 0;
  // Shows a page in an HTML viewer.
  virtual void setHtml(Ctl c, std::string_view html, Win w = Win::主窗口) = 0;

  // The item list 超级列表框1 shows the rows of listRows() (monitor/list_rows.h); here
  // only what the view itself holds: where it stands and what is selected (rows from 0).
  virtual void listScrollTo(int row) = 0;
  virtual int listSelectedRow() = 0;
  // Every selected row, in order.
  virtual std::vector<int> listSelectedRows() = 0;
  // Selects the row alone and shows it in the middle of the list.
  virtual void listSelectRow(int row) = 0;

  virtual void setPaneText(int pane, std::string_view text) = 0;
  virtual std::string paneText(int pane) = 0;
  virtual void setPaneWidth(int pane, int width) = 0;

  // Modal and outside-world operations; each goes through a test seam (dialog_seams.h).
  virtual int messageBox(std::string_view text, int flags, std::string_view title) = 0;
  virtual std::optional<std::string> chooseFile() = 0;
  // The save dialog, suggesting a file name; the chosen path.
  virtual std::optional<std::string> chooseSaveFile(std::string_view suggested) = 0;
  // A history backup to write (save, suggesting a name) or to read back.
  virtual std::optional<std::string> chooseBackupFile(std::string_view suggested, bool save) = 0;
  virtual void openUrl(std::string_view url) = 0;
  virtual bool startProgram(std::string_view path) = 0;
  virtual void popupMenu(Ctl menu, Point at) = 0;
  virtual Point cursorPos() = 0;
  virtual int screenWidth() = 0;
  virtual bool showBalloon(std::string_view title, std::string_view text, int iconKind) = 0;
  // 托盘菜单 at the pointer: its right edge 5 pixels left of the pointer, its top 5 pixels above it.
  virtual void popupTrayMenu() = 0;
  // True while the tray icon sits in a tray (there may be no tray host).
  virtual bool trayIconShown() = 0;

  // Windows.
  virtual void loadUpdaterWindowModal() = 0;
  virtual void loadMainWindowModal() = 0;
  virtual void destroyWindow(Win w) = 0;
  virtual void exitProcess(int code) = 0;

  // Runs a routine on the window thread and waits for it, so a worker's results
  // are applied in one piece between the window's own events.
  virtual void invoke(const std::function<void()>& routine) = 0;
  // Runs a routine on the window thread later, once the event under way is
  // done; never inside the caller. Dropped once the window is gone.
  virtual void post(std::function<void()> routine) = 0;

  // Handles the calling thread's pending window messages (nothing on a worker).
  virtual void pump() = 0;
  // Returns after the given time; on the window thread the window stays responsive.
  virtual void waitPumping(std::int64_t microseconds) = 0;
};

// The process-wide services. Before a window exists this is a quiet stand-in
// whose reads are empty and whose waits sleep.
WindowServices& services();
void installServices(WindowServices* s);  // nullptr puts the stand-in back

}  // namespace quorvane
