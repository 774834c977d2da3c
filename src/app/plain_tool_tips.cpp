#include "app/plain_tool_tips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace quorvane {

void PlainToolTips::installOnce() {
  if (!qApp || qApp->findChild<PlainToolTips*>(QString(), Qt::FindDirectChildrenOnly)) return;
  qApp->installEventFilter(new PlainToolTips(qApp));
}

bool PlainToolTips::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const auto* help = static_cast<QHelpEvent*>(event);
  QString text;
  QRect area;
  int duration = -1;
  auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
  if (view && view->viewport() == widget) {
    const QModelIndex index = view->indexAt(help->pos());
    if (!index.isValid()) return false;
    text = index.data(Qt::ToolTipRole).toString();
    area = view->visualRect(index);
  } else {
    text = widget->toolTip();
    duration = widget->toolTipDuration();
  }
  if (text.isEmpty()) return false;  // Qt passes the event on to the parent
  // Escaped markup: shown letter for letter, on one line as plain text would be.
  QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpacePre), widget, area, duration);
  return true;
}

}  // namespace quorvane
