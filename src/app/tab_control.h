#pragma once

#include <QTabBar>
#include <QWidget>
#include <vector>

namespace quorvane {

// A tab control whose pages cover the whole control, so children are placed
// relative to the control itself, tab row included (the list sits at y 22,
// right under the tabs).
class TabControl : public QWidget {
  Q_OBJECT
 public:
  explicit TabControl(QWidget* parent = nullptr);
  // openWhileLocked: the page can be used while the control is locked (the usage page).
  QWidget* addPage(const QString& caption, bool openWhileLocked = false);
  // Locked, the tabs can still be chosen, but only the pages open while locked
  // can be used; the others show disabled. This is the panel's lock: the
  // window services report a locked control as disabled.
  void setLocked(bool locked);
  bool isLocked() const { return m_locked; }
  int currentIndex() const;
  void setCurrentIndex(int index);
  QTabBar* tabBar() const { return m_bar; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showPage(int index);
  QTabBar* m_bar;
  std::vector<QWidget*> m_pages;
  std::vector<bool> m_openWhileLocked;
  bool m_locked = false;
};

}  // namespace quorvane
