#include "app/trend_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QValueAxis>
#include <cmath>
#include <set>

#include "core/local_time.h"
#include "core/notifier.h"
#include "history/history_days.h"

namespace quorvane {
namespace {

constexpr DayNumber kToday = 20000;

// A year and a bit of a list of 200 items, at most `mostADay` drops and first
// indexings a day.
std::vector<ListDay> aYear(int mostADay) {
  std::vector<ListDay> days;
  for (DayNumber d = kToday - 400; d <= kToday; ++d) {
    ListDay day;
    day.day = d;
    day.dropped = mostADay == 0 ? 0 : static_cast<int>((d * 7919u) % static_cast<unsigned>(mostADay + 1));
    day.newlyIndexed = mostADay == 0 ? 0 : static_cast<int>((d * 104729u) % static_cast<unsigned>(mostADay + 1));
    day.indexed = 100 + static_cast<int>(d % 50);
    day.notIndexed = 200 - day.indexed;
    days.push_back(day);
  }
  return days;
}

// The values an axis puts ticks and labels at.
std::vector<double> tickValues(const QValueAxis& axis) {
  std::vector<double> values;
  if (axis.tickType() == QValueAxis::TicksDynamic) {
    for (double v = axis.tickAnchor(); v <= axis.max() + 1e-9; v += axis.tickInterval()) {
      if (v >= axis.min() - 1e-9) values.push_back(v);
    }
  } else {
    for (int i = 0; i < axis.tickCount(); ++i) {
      values.push_back(axis.min() + i * (axis.max() - axis.min()) / (axis.tickCount() - 1));
    }
  }
  return values;
}

template <class Axis>
Axis* axisAt(QChart* chart, Qt::Alignment side) {
  const QList<QAbstractAxis*> axes =
      chart->axes(side == Qt::AlignLeft || side == Qt::AlignRight ? Qt::Vertical : Qt::Horizontal);
  for (QAbstractAxis* a : axes) {
    if (a->alignment() == side) return qobject_cast<Axis*>(a);
  }
  return nullptr;
}

// Over a year of history, at every span and for small and large counts: the
// count axis reads as distinct whole numbers from 0, the days carry MM-DD dates
// that fit side by side and end on today, and nothing else sits on the axes.
TEST(TrendDialog, axesShowWholeNumbersAndDatesThatFitAtEverySpan) {
  for (const int most : {0, 1, 2, 3, 7, 40, 230}) {
    TrendDialog dialog(aYear(most), kToday);
    dialog.show();
    for (const int span : {7, 30, 90, 365}) {
      SCOPED_TRACE("span " + std::to_string(span) + ", up to " + std::to_string(most) + " a day");
      dialog.showSpan(span);
      QApplication::processEvents();
      QChart* chart = dialog.findChild<QChartView*>(QStringLiteral("trendChart"))->chart();

      auto* counts = axisAt<QValueAxis>(chart, Qt::AlignLeft);
      ASSERT_NE(counts, nullptr);
      const std::vector<double> ticks = tickValues(*counts);
      ASSERT_GE(ticks.size(), 2u);
      EXPECT_LE(ticks.size(), 7u) << "a handful of numbers";
      EXPECT_EQ(ticks.front(), 0);
      std::set<long> labels;
      for (double v : ticks) {
        EXPECT_EQ(v, std::round(v)) << "a whole number";
        labels.insert(std::lround(v));
      }
      EXPECT_EQ(labels.size(), ticks.size()) << "no number shown twice";
      int tallest = 0;  // a day's two bars, or the two stacked in one
      for (const TrendDay& d : dialog.shown()) tallest = std::max(tallest, d.dropped + d.newlyIndexed);
      if (qobject_cast<QBarSeries*>(chart->series().at(0))) {
        tallest = 0;
        for (const TrendDay& d : dialog.shown()) tallest = std::max({tallest, d.dropped, d.newlyIndexed});
      }
      EXPECT_GE(counts->max(), tallest) << "every bar within the axis";
      EXPECT_EQ(counts->titleText(), QString()) << "no rotated title beside the numbers";

      auto* dates = axisAt<QCategoryAxis>(chart, Qt::AlignBottom);
      ASSERT_NE(dates, nullptr);
      const QStringList names = dates->categoriesLabels();
      ASSERT_FALSE(names.isEmpty());
      EXPECT_EQ(names.back().toStdString(), formatLocalTime(fromEpochMs(dayStart(kToday)), "MM-dd"));
      const QRegularExpression monthDay(QStringLiteral("^\\d\\d-\\d\\d$"));
      for (const QString& name : names) EXPECT_TRUE(monthDay.match(name).hasMatch()) << name.toStdString();
      const double every = names.size() > 1 ? dates->endValue(names[1]) - dates->endValue(names[0]) : 1;
      const QFontMetrics metrics(dates->labelsFont());
      const double room = chart->plotArea().width() / span * every;
      for (const QString& name : names) {
        EXPECT_LT(metrics.horizontalAdvance(name), room) << name.toStdString() << " fits beside the next";
      }
      EXPECT_EQ(dates->titleText(), QString());

      auto* bars = qobject_cast<QAbstractBarSeries*>(chart->series().at(0));
      ASSERT_NE(bars, nullptr);
      ASSERT_EQ(bars->barSets().size(), 2);
      EXPECT_EQ(bars->barSets()[0]->label().toStdString(), eventKindWord(EventKind::Drop));
      EXPECT_EQ(bars->barSets()[1]->label().toStdString(), eventKindWord(EventKind::Indexed));
    }
  }
}

}  // namespace
}  // namespace quorvane
