#include "app/trend_dialog.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/qt_text.h"
#include "core/local_time.h"
#include "core/notifier.h"

namespace quorvane {
namespace {

constexpr int kSpans[] = {7, 30, 90, 365};
// At the dialog's size, this many dates fit under the bars side by side, and
// this many whole numbers up the count axis read at a glance.
constexpr int kMostDateLabels = 10;
constexpr int kMostCountSteps = 5;
// Beyond this many days two bars a day are too thin to see: a day's drops and
// first indexings stand on each other in one bar instead.
constexpr int kMostDaysSideBySide = 90;

std::string dayText(DayNumber day, const char* pattern) { return formatLocalTime(fromEpochMs(dayStart(day)), pattern); }

}  // namespace

int trendCountStep(int most) {
  for (int scale = 1;; scale *= 10) {
    for (const int m : {1, 2, 5}) {
      if (most <= m * scale * kMostCountSteps) return m * scale;
    }
  }
}

int trendDateStep(int span) {
  for (const int n : {1, 2, 3, 5, 7, 14, 30, 61, 91}) {
    if ((span + n - 1) / n <= kMostDateLabels) return n;
  }
  return (span + kMostDateLabels - 1) / kMostDateLabels;
}

std::string trendDayText(const TrendDay& d) {
  std::string text = dayText(d.day, "yyyy-M-d") + "：";
  if (!d.indexedShare) return text + "还没有查询结果";
  text += "已收录 " + std::to_string(d.indexed) + " 个，未收录 " + std::to_string(d.notIndexed) + " 个（收录 " +
          std::to_string(*indexedPercent(d)) + "%），" + eventKindWord(EventKind::Drop) + " " +
          std::to_string(d.dropped) + " 个，" + eventKindWord(EventKind::Indexed) + " " +
          std::to_string(d.newlyIndexed) + " 个";
  return text;
}

TrendDialog::TrendDialog(std::vector<ListDay> days, DayNumber today, QWidget* parent)
    : QDialog(parent), m_days(std::move(days)), m_today(today) {
  setObjectName(QStringLiteral("trendDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("收录趋势"));
  resize(720, 460);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("显示最近：")));
  m_span = new QComboBox;
  m_span->setObjectName(QStringLiteral("trendSpan"));
  for (int span : kSpans) m_span->addItem(QStringLiteral("%1 天").arg(span), span);
  m_span->setCurrentIndex(1);
  top->addWidget(m_span);
  top->addStretch();
  layout->addLayout(top);
  m_view = new QChartView;
  m_view->setObjectName(QStringLiteral("trendChart"));
  m_view->setRenderHint(QPainter::Antialiasing);
  layout->addWidget(m_view, 1);
  m_figures = new QLabel(QStringLiteral("把鼠标移到某一天上，可以看到这一天的数字。"));
  m_figures->setObjectName(QStringLiteral("trendFigures"));
  m_figures->setTextFormat(Qt::PlainText);
  layout->addWidget(m_figures);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  layout->addWidget(buttons);
  connect(m_span, &QComboBox::currentIndexChanged, this, [this] { showSpan(m_span->currentData().toInt()); });
  showSpan(m_span->currentData().toInt());
}

void TrendDialog::showSpan(int span) {
  m_shown = trendFigures(m_days, m_today, span);
  const int days = static_cast<int>(m_shown.size());
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignBottom);
  auto* drops = new QBarSet(QString::fromUtf8(eventKindWord(EventKind::Drop)));
  drops->setColor(QColor(0xD0, 0x40, 0x40));
  auto* newly = new QBarSet(QString::fromUtf8(eventKindWord(EventKind::Indexed)));
  newly->setColor(QColor(0x40, 0x90, 0xD0));
  // No outline: a thin bar would show only its (white) border.
  for (QBarSet* set : {drops, newly}) set->setPen(Qt::NoPen);
  const bool stacked = days > kMostDaysSideBySide;
  auto* share = new QLineSeries;
  share->setName(QStringLiteral("收录比例 (%)"));
  share->setColor(QColor(0x20, 0x90, 0x40));
  int most = 0;
  for (int i = 0; i < days; ++i) {
    const TrendDay& d = m_shown[static_cast<std::size_t>(i)];
    *drops << d.dropped;
    *newly << d.newlyIndexed;
    most = std::max(most, stacked ? d.dropped + d.newlyIndexed : std::max(d.dropped, d.newlyIndexed));
    if (d.indexedShare) share->append(static_cast<qreal>(i), *d.indexedShare * 100);
  }
  QAbstractBarSeries* bars = stacked ? static_cast<QAbstractBarSeries*>(new QStackedBarSeries) : new QBarSeries;
  bars->setBarWidth(0.8);
  bars->append(drops);
  bars->append(newly);
  chart->addSeries(bars);
  chart->addSeries(share);

  // The days: bar i stands at i. A date (MM-DD) under every n-th day counted
  // back from today, so that they fit side by side whatever the span.
  auto* dates = new QCategoryAxis;
  dates->setObjectName(QStringLiteral("trendDates"));
  dates->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  dates->setRange(-0.5, days - 0.5);
  dates->setStartValue(-0.5);
  const int every = trendDateStep(days);
  for (int i = (days - 1) % every; i < days; i += every) {
    dates->append(qs(dayText(m_shown[static_cast<std::size_t>(i)].day, "MM-dd")), i);
  }
  chart->addAxis(dates, Qt::AlignBottom);

  // Whole numbers only: a step of 1, 2, 5, 10, ... from 0, the top a multiple of it.
  const int step = trendCountStep(most);
  auto* counts = new QValueAxis;
  counts->setObjectName(QStringLiteral("trendCounts"));
  counts->setRange(0, std::max(1, (most + step - 1) / step) * step);
  counts->setTickType(QValueAxis::TicksDynamic);
  counts->setTickAnchor(0);
  counts->setTickInterval(step);
  counts->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(counts, Qt::AlignLeft);
  auto* percent = new QValueAxis;
  percent->setRange(0, 100);
  percent->setTickCount(6);
  percent->setLabelFormat(QStringLiteral("%d%%"));
  chart->addAxis(percent, Qt::AlignRight);
  bars->attachAxis(dates);
  bars->attachAxis(counts);
  share->attachAxis(dates);
  share->attachAxis(percent);
  connect(bars, &QAbstractBarSeries::hovered, this, [this](bool over, int index, QBarSet*) { hoverDay(index, over); });
  connect(share, &QLineSeries::hovered, this,
          [this](const QPointF& at, bool over) { hoverDay(static_cast<int>(std::lround(at.x())), over); });
  QChart* old = m_view->chart();
  m_view->setChart(chart);
  delete old;
}

void TrendDialog::hoverDay(int index, bool over) {
  if (!over || index < 0 || index >= static_cast<int>(m_shown.size())) return;
  m_figures->setText(qs(trendDayText(m_shown[static_cast<std::size_t>(index)])));
}

TrendDialog* showTrendDialog(QWidget* parent, std::vector<ListDay> days, DayNumber today) {
  if (parent) {
    if (auto* open = parent->findChild<TrendDialog*>(QStringLiteral("trendDialog"))) open->close();
  }
  auto* dialog = new TrendDialog(std::move(days), today, parent);
  dialog->show();
  return dialog;
}

}  // namespace quorvane
