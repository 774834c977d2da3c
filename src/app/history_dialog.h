#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "history/item_strip.h"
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

// A strip of the item's states from when it was added until now, drawn from
// its state changes (history/item_strip.h); a drop is marked by a black notch.
class HistoryStrip : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryStrip(const ItemHistory& history, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 28}; }
  const ItemStrip& strip() const { return m_strip; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  EpochMs m_from = 0, m_to = 1;
  ItemStrip m_strip;
};

// Shows the item's history beside the main window (not modal, named
// "historyDialog"); a dialog already open gives way to the new one.
QDialog* showHistoryDialog(QWidget* parent, const ItemHistory& history);

// The history file's size budget as the history settings show it.
struct HistorySize {
  long long budgetMb = 0;
  std::int64_t diskBytes = 0;  // what the file and its log take now
};
// "当前占用 12.3 MB" and the like.
QString megabytesText(std::int64_t bytes);

// The size budget beside what the history takes now, to be set (not modal,
// named "historySizeDialog", its box "historySizeBudget"); OK hands the chosen
// megabytes to `chosen`.
QDialog* showHistorySizeDialog(QWidget* parent, const HistorySize& size, std::function<void(long long)> chosen);

}  // namespace quorvane
