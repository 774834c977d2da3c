#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/controls.h"
#endif

class QTimer;
class QMenu;
class QStatusBar;
class QLabel;
class QTableView;

namespace quorvane {

class ItemListModel;
class TabControl;

// EditingFinished: Enter in an edit box, or the focus leaving it after a change.
// DeletePressed: the Delete key in the item list.
enum class WindowEvent { Clicked, RightClicked, TextChanged, EditingFinished, Tick, StateChanged, DeletePressed };

// Kinds of control in a layout table.
enum class Kind {
  Label,
  RedLabel,
  DarkRedLabel,
  Edit,
  MultiEdit,
  ReadOnlyMultiEdit,
  Button,
  PictureButton,
  Radio,
  List,
  Link,
  HtmlViewer,
  ProgressBar,
  PictureBox,
  StatusBar,
  Tabs
};

// One control of a window: its kind, place, size, text and tab page.
struct ControlPlace {
  Ctl ctl;
  Kind kind;
  int x, y, w, h;
  const char* text;
  int page;  // tab page of 选择夹1, or -1 for the window itself
};

// Layout tables, in creation order.
const std::vector<ControlPlace>& mainWindowLayout();
const std::vector<ControlPlace>& updaterWindowLayout();

// A control's or window's name as the widget's object name.
QString qtName(Ctl c);
QString qtName(Win w);

// A window built from a layout table, its controls found by name, its events
// bound to routines through a command map.
class LayoutWindow : public QWidget {
  Q_OBJECT
 public:
  LayoutWindow(const std::vector<ControlPlace>& layout, QWidget* parent, Qt::WindowFlags flags);

  QWidget* control(Ctl c) const;
  QTimer* timer(Ctl c) const;
  QMenu* menu(Ctl c) const;
  template <class T>
  T* as(Ctl c) const {
    return qobject_cast<T*>(control(c));
  }

  void bind(Ctl c, WindowEvent e, std::function<void()> routine);
  // Raises a bound event as the window would (used for programmatic text changes too).
  void fire(Ctl c, WindowEvent e);
  QTimer* addTimer(Ctl c, int periodMs);
  QMenu* addMenu(Ctl c);
  // Enter in a multi-line edit box clicks the button instead of breaking the line.
  void submitOnEnter(Ctl edit, Ctl button);
  // Lets the status line show whole: the first pane gives up what it does not
  // need, and a line still too long is drawn a little smaller.
  void fitPanes();
  // Lets a hint show whole: one that does not fit its line takes as many lines
  // as it needs, around the middle of its place, over what lies beside it.
  void fitHint(QLabel* hint);

  ItemListModel* listModel() const { return m_listModel; }
  QTableView* listView() const { return m_listView; }
  QStatusBar* statusBar() const { return m_statusBar; }
  QLabel* pane(int i) const;
  TabControl* tabs() const { return m_tabs; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* create(const ControlPlace& place);
  std::map<Ctl, QWidget*> m_controls;
  std::map<Ctl, QTimer*> m_timers;
  std::map<Ctl, QMenu*> m_menus;
  std::map<std::pair<Ctl, WindowEvent>, std::function<void()>> m_commands;
  std::map<QObject*, std::pair<Ctl, Ctl>> m_submitOnEnter;
  std::map<QObject*, Ctl> m_lineEdits;
  TabControl* m_tabs = nullptr;
  ItemListModel* m_listModel = nullptr;
  QTableView* m_listView = nullptr;
  QStatusBar* m_statusBar = nullptr;
  std::vector<QLabel*> m_panes;
};

// Property set on a window whose destruction has been asked for but not yet run.
inline constexpr const char* kDestroyRequested = "quorvaneDestroyRequested";

// The client size of the two windows.
inline constexpr int kMainClientWidth = 575;
inline constexpr int kMainClientHeight = 491;
inline constexpr int kUpdaterClientWidth = 346;
inline constexpr int kUpdaterClientHeight = 165;
// The status bar's two panes as laid out.
inline constexpr int kStatusPaneWidths[] = {125, 500};

}  // namespace quorvane
