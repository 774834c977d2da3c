#include "app/own_window.h"

#include <QApplication>
#include <QWidget>

namespace quorvane {

QWidget* Window_FindOwnVisible(qint64 processId) {
  if (processId != QCoreApplication::applicationPid()) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (w->isVisible() && type != Qt::Popup && type != Qt::ToolTip) return w;
  }
  return nullptr;
}

}  // namespace quorvane
