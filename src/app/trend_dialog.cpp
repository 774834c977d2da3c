#include "app/trend_dialog.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

#include "app/qt_text.h"
#include "core/local_time.h"

namespace quorvane {
namespace {

constexpr int kSpans[] = {7, 30, 90, 365};

std::string dayText(DayNumber day, const char* pattern) { return formatLocalTime(fromEpochMs(dayStart(day)), pattern); }

}  // namespace

std::string trendDayText(const TrendDay& d) {
  std::string text = dayText(d.day, "yyyy-M-d") + "：";
  if (!d.indexedShare) return text + "还没有查询结果";
  text += "已收录 " + std::to_string(d.indexed) + " 个，未收录 " + std::to_string(d.notIndexed) + " 个（收录 " +
          std::to_string(static_cast<int>(std::lround(*d.indexedShare * 100))) + "%），掉收录 " +
          std::to_string(d.dropped) + " 个，新收录 " + std::to_string(d.newlyIndexed) + " 个";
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
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignBottom);
  auto* drops = new QBarSet(QStringLiteral("掉收录"));
  drops->setColor(QColor(0xD0, 0x40, 0x40));
  auto* newly = new QBarSet(QStringLiteral("新收录"));
  newly->setColor(QColor(0x40, 0x90, 0xD0));
  auto* share = new QLineSeries;
  share->setName(QStringLiteral("收录比例 (%)"));
  share->setColor(QColor(0x20, 0x90, 0x40));
  QStringList labels;
  int most = 1;
  // A label every few days, so that a year stays readable.
  const int labelEvery = std::max(1, static_cast<int>(m_shown.size()) / 12);
  for (std::size_t i = 0; i < m_shown.size(); ++i) {
    const TrendDay& d = m_shown[i];
    *drops << d.dropped;
    *newly << d.newlyIndexed;
    most = std::max({most, d.dropped, d.newlyIndexed});
    if (d.indexedShare) share->append(static_cast<qreal>(i), *d.indexedShare * 100);
    labels << (static_cast<int>(i) % labelEvery == 0 ? qs(dayText(d.day, "M-d"))
                                                     : QString(static_cast<int>(i), QChar(0x200B)));
  }
  auto* bars = new QBarSeries;
  bars->append(drops);
  bars->append(newly);
  chart->addSeries(bars);
  chart->addSeries(share);
  auto* days = new QBarCategoryAxis;
  days->append(labels);
  chart->addAxis(days, Qt::AlignBottom);
  auto* counts = new QValueAxis;
  counts->setRange(0, most);
  counts->setLabelFormat(QStringLiteral("%d"));
  counts->setTitleText(QStringLiteral("个"));
  chart->addAxis(counts, Qt::AlignLeft);
  auto* percent = new QValueAxis;
  percent->setRange(0, 100);
  percent->setLabelFormat(QStringLiteral("%d%%"));
  chart->addAxis(percent, Qt::AlignRight);
  bars->attachAxis(days);
  bars->attachAxis(counts);
  share->attachAxis(days);
  share->attachAxis(percent);
  connect(bars, &QBarSeries::hovered, this, [this](bool over, int index, QBarSet*) { hoverDay(index, over); });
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
