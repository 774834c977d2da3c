#pragma once

#include <QDialog>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "history/history_days.h"
#endif

class QComboBox;
class QLabel;

class QChartView;

namespace quorvane {

// What a day of the trend says when the pointer is over it.
std::string trendDayText(const TrendDay& day);
// The step of the count axis for counts up to `most`: 1, 2, 5, 10, 20, ...,
// the least that keeps the axis to a handful of whole numbers.
int trendCountStep(int most);
// A date under every n-th day of `span` days: the least n that lets them fit.
int trendDateStep(int span);

// "收录趋势": the share of the list indexed per day as a line, drops and first
// indexings as bars, over 7, 30, 90 or 365 days up to today (named "trendDialog").
class TrendDialog : public QDialog {
  Q_OBJECT
 public:
  TrendDialog(std::vector<ListDay> days, DayNumber today, QWidget* parent = nullptr);
  // Shows the last `span` days.
  void showSpan(int span);
  const std::vector<TrendDay>& shown() const { return m_shown; }

 private:
  void hoverDay(int index, bool over);

  std::vector<ListDay> m_days;
  DayNumber m_today;
  std::vector<TrendDay> m_shown;
  QComboBox* m_span = nullptr;
  QLabel* m_figures = nullptr;
  QChartView* m_view = nullptr;
};

// Shows the trend beside the main window; a trend already open gives way to the new one.
TrendDialog* showTrendDialog(QWidget* parent, std::vector<ListDay> days, DayNumber today);

}  // namespace quorvane
