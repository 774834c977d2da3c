#include "app/tab_control.h"

#include <QFrame>

namespace quorvane {

TabControl::TabControl(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this)) {
  m_bar->setDrawBase(false);
  m_bar->setExpanding(false);
  connect(m_bar, &QTabBar::currentChanged, this, &TabControl::showPage);
}

QWidget* TabControl::addPage(const QString& caption, bool openWhileLocked) {
  auto* page = new QFrame(this);
  page->setEnabled(!m_locked || openWhileLocked);
  m_openWhileLocked.push_back(openWhileLocked);
  page->setObjectName(QStringLiteral("tabPage%1").arg(m_pages.size()));
  page->setGeometry(0, 0, width(), height());
  page->lower();
  m_pages.push_back(page);
  m_bar->addTab(caption);
  m_bar->raise();
  showPage(m_bar->currentIndex());
  return page;
}

void TabControl::setLocked(bool locked) {
  m_locked = locked;
  for (std::size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->setEnabled(!locked || m_openWhileLocked[i]);
}

int TabControl::currentIndex() const { return m_bar->currentIndex(); }

void TabControl::setCurrentIndex(int index) {
  if (index >= 0 && index < static_cast<int>(m_pages.size())) m_bar->setCurrentIndex(index);
}

void TabControl::resizeEvent(QResizeEvent*) {
  m_bar->setGeometry(2, 0, std::min(width() - 4, m_bar->sizeHint().width()), 21);
  for (QWidget* page : m_pages) page->setGeometry(0, 0, width(), height());
}

void TabControl::showPage(int index) {
  for (std::size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->setVisible(static_cast<int>(i) == index);
  m_bar->raise();
}

}  // namespace quorvane
