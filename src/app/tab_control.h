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
  QWidget* addPage(const QString& caption);
  int currentIndex() const;
  void setCurrentIndex(int index);
  QTabBar* tabBar() const { return m_bar; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showPage(int index);
  QTabBar* m_bar;
  std::vector<QWidget*> m_pages;
};

}  // namespace quorvane
