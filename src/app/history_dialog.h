#pragma once

#include <QWidget>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "history/history_types.h"
#endif

class QDialog;

namespace quorvane {

// What the history dialog shows of one item.
struct ItemHistory {
  ItemFigures item;
  ItemTimeline timeline;  // its state changes, daily figures and last checks
  EpochMs now = 0;
  bool kept = true;  // false: this run keeps no history, only its own figures
};

// A strip of the item's states from when it was added until now: each state
// change's colour lasts until the next one; a drop is marked by a black notch.
class HistoryStrip : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryStrip(const ItemHistory& history, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ItemHistory m_history;
};

// Shows the item's history beside the main window (not modal, named
// "historyDialog"); a dialog already open gives way to the new one.
QDialog* showHistoryDialog(QWidget* parent, const ItemHistory& history);

}  // namespace quorvane
