#include "app/history_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/item_list_model.h"
#include "app/qt_text.h"
#include "core/local_time.h"
#include "core/outside_text.h"
#include "core/settings.h"
#include "history/csv_export.h"
#include "history/history_days.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"

namespace quorvane {
namespace {

QString timeText(EpochMs ms) { return qs(Text_DateTime(fromEpochMs(ms))); }

// A check as the list shows its state (a drop as 掉收录 is in the note column).
const RowLook& lookOf(CheckVerdict v) { return rowLook(stateAfterCheck(v, false)); }

// The list's own state colours, so the strip reads like the list.
QColor verdictColour(CheckVerdict v) { return ItemListModel::toQColor(lookOf(v).colour->BackColour); }

QString timeToIndexText(const ItemFigures& f) {
  if (!f.firstIndexed) return QStringLiteral("尚未收录");
  return qs(durationText(*f.firstIndexed - f.firstAdded));
}

QTableWidget* newTable(const char* name, int rows, const QStringList& header) {
  auto* table = new QTableWidget(rows, static_cast<int>(header.size()));
  table->setObjectName(QString::fromLatin1(name));
  table->setHorizontalHeaderLabels(header);
  table->verticalHeader()->setVisible(false);
  table->verticalHeader()->setDefaultSectionSize(22);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(0, 130);
  table->setColumnWidth(1, 70);
  table->setColumnWidth(2, 60);
  return table;
}

void setRow(QTableWidget* table, int row, const QStringList& cells) {
  for (int column = 0; column < cells.size(); ++column)
    table->setItem(row, column, new QTableWidgetItem(cells[column]));
}

QLabel* legendSwatch(const QColor& colour, const QString& text) {
  auto* label = new QLabel(
      QStringLiteral("<span style=\"background:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span> %2").arg(colour.name(), text));
  label->setTextFormat(Qt::RichText);
  return label;
}

}  // namespace

HistoryStrip::HistoryStrip(const ItemHistory& history, QWidget* parent)
    : QWidget(parent),
      m_from(history.item.firstAdded),
      m_to(std::max(history.now, history.item.firstAdded + 1)),
      m_strip(stripOf(history.timeline.changes, m_from, m_to)) {
  setObjectName(QStringLiteral("historyStrip"));
  setMinimumHeight(24);
}

void HistoryStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect().adjusted(0, 2, -1, -3);
  p.fillRect(area, QColor(0xD8, 0xD8, 0xD8));  // before the first check
  auto x = [&](EpochMs t) {
    const double share = static_cast<double>(std::clamp(t, m_from, m_to) - m_from) / static_cast<double>(m_to - m_from);
    return area.left() + static_cast<int>(share * area.width());
  };
  for (const StripSegment& segment : m_strip.segments) {
    const int left = x(segment.from);
    const int right = segment.to >= m_to ? area.right() + 1 : x(segment.to);
    // Every state gets at least a pixel, so a short one still shows.
    p.fillRect(QRect(left, area.top(), std::max(1, right - left), area.height()), verdictColour(segment.verdict));
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::black);
  for (const EpochMs drop : m_strip.drops) {
    const int at = x(drop);
    const QPoint notch[] = {{at - 4, area.top() - 2}, {at + 4, area.top() - 2}, {at, area.top() + 5}};
    p.drawPolygon(notch, 3);
  }
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area);
}

QDialog* showHistoryDialog(QWidget* parent, const ItemHistory& history) {
  if (parent) {
    if (auto* open = parent->findChild<QDialog*>(QStringLiteral("historyDialog"))) open->close();
  }
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("historyDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("收录历史"));
  dialog->resize(470, 400);
  auto* layout = new QVBoxLayout(dialog);

  auto* title = new QLabel(QStringLiteral("宝贝全称：") + qs(isolated(history.item.title)));
  title->setTextFormat(Qt::PlainText);  // the title as typed, never read as markup
  title->setObjectName(QStringLiteral("historyTitle"));
  title->setWordWrap(true);
  layout->addWidget(title);

  const CheckTotals& totals = history.timeline.totals;
  auto* figures = new QGridLayout;
  auto figure = [&](int row, int column, const QString& name, const QString& value, const char* objectName) {
    auto* label = new QLabel(name + value);
    label->setObjectName(QString::fromLatin1(objectName));
    figures->addWidget(label, row, column);
  };
  figure(0, 0, QStringLiteral("加入列表："), timeText(history.item.firstAdded), "historyAdded");
  figure(0, 1, QStringLiteral("收录用时："), timeToIndexText(history.item), "historyTimeToIndex");
  figure(1, 0, QStringLiteral("掉收录次数："), QString::number(history.item.drops), "historyDrops");
  figure(1, 1, QStringLiteral("查询次数："),
         QStringLiteral("%1 次（其中查询失败 %2 次）").arg(totals.checks).arg(totals.failed), "historyChecks");
  layout->addLayout(figures);

  layout->addWidget(new HistoryStrip(history));
  auto* legend = new QHBoxLayout;
  for (CheckVerdict v : {CheckVerdict::Indexed, CheckVerdict::NotIndexed, CheckVerdict::Failed}) {
    legend->addWidget(legendSwatch(verdictColour(v), qs(lookOf(v).word)));
  }
  legend->addWidget(legendSwatch(QColor(0xD8, 0xD8, 0xD8), QStringLiteral("未查询")));
  legend->addWidget(new QLabel(QStringLiteral("▼ 掉收录")));
  legend->addStretch();
  layout->addLayout(legend);

  // The last checks as they were, the state changes and the daily figures, newest first.
  const auto& last = history.timeline.lastChecks;
  auto* table = newTable(
      "historyTable", static_cast<int>(last.size()),
      {QStringLiteral("查询时间"), QStringLiteral("收录状态"), QStringLiteral("宝贝个数"), QStringLiteral("说明")});
  for (int row = 0; row < table->rowCount(); ++row) {
    const CheckRecord& c = last[last.size() - 1 - static_cast<std::size_t>(row)];
    const QString note = c.dropped                           ? qs(rowLook(RowState::Dropped).word)
                         : c.verdict == CheckVerdict::Failed ? qs(c.reason)
                                                             : QString();
    setRow(table, row, {timeText(c.at), qs(lookOf(c.verdict).word), qs(c.count), note});
    table->item(row, 3)->setToolTip(note);  // a failure's reason is longer than the column
    table->item(row, 1)->setBackground(verdictColour(c.verdict));
  }
  const auto& changes = history.timeline.changes;
  auto* changeTable = newTable(
      "historyChanges", static_cast<int>(changes.size()),
      {QStringLiteral("变化时间"), QStringLiteral("收录状态"), QStringLiteral("宝贝个数"), QStringLiteral("说明")});
  for (int row = 0; row < changeTable->rowCount(); ++row) {
    const StateChange& c = changes[changes.size() - 1 - static_cast<std::size_t>(row)];
    setRow(changeTable, row,
           {timeText(c.at), qs(lookOf(c.verdict).word), qs(c.count),
            c.dropped ? qs(rowLook(RowState::Dropped).word) : QString()});
    changeTable->item(row, 1)->setBackground(verdictColour(c.verdict));
  }
  const auto& days = history.timeline.days;
  auto* dayTable = newTable("historyDays", static_cast<int>(days.size()),
                            {QStringLiteral("日期"), QStringLiteral("查询"), QStringLiteral("已收录"),
                             QStringLiteral("未收录"), QStringLiteral("失败")});
  for (int row = 0; row < dayTable->rowCount(); ++row) {
    const ItemDay& d = days[days.size() - 1 - static_cast<std::size_t>(row)];
    setRow(dayTable, row,
           {qs(formatLocalTime(fromEpochMs(dayStart(d.day)), "yyyy-M-d")), QString::number(d.checks),
            QString::number(d.found), QString::number(d.notFound), QString::number(d.failed)});
  }
  auto* tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("historyTabs"));
  tabs->addTab(table, QStringLiteral("最近查询"));
  tabs->addTab(changeTable, QStringLiteral("状态变化"));
  tabs->addTab(dayTable, QStringLiteral("每日统计"));
  layout->addWidget(tabs, 1);

  if (!history.kept) {
    auto* note = new QLabel(QStringLiteral("数据文件夹无法写入：本次运行的查询记录没有保存，关闭程序后不再保留。"));
    note->setObjectName(QStringLiteral("historyNotKept"));
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  dialog->show();
  return dialog;
}

QString megabytesText(std::int64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QDialog* showHistorySizeDialog(QWidget* parent, const HistorySize& size, std::function<void(long long)> chosen) {
  if (parent) {
    if (auto* open = parent->findChild<QDialog*>(QStringLiteral("historySizeDialog"))) open->close();
  }
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("historySizeDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("收录记录大小上限"));
  auto* layout = new QVBoxLayout(dialog);
  auto* now = new QLabel(QStringLiteral("收录记录现在占用：") + megabytesText(size.diskBytes));
  now->setObjectName(QStringLiteral("historySizeNow"));
  layout->addWidget(now);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("最多占用：")));
  const SettingEntry& entry = settingEntry(Setting::HistorySizeMb);
  auto* budget = new QSpinBox;
  budget->setObjectName(QStringLiteral("historySizeBudget"));
  budget->setRange(static_cast<int>(entry.min), static_cast<int>(std::min<long long>(entry.max, INT32_MAX)));
  budget->setSuffix(QStringLiteral(" MB"));
  budget->setValue(static_cast<int>(size.budgetMb));
  row->addWidget(budget);
  row->addStretch();
  layout->addLayout(row);
  auto* note = new QLabel(
      QStringLiteral("含预写日志。超出时先删除最早的单次查询；状态变化、掉收录次数、首次收录时间和每日统计一直保留。"));
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, budget, chosen = std::move(chosen)] {
    chosen(budget->value());
    dialog->close();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  dialog->show();
  return dialog;
}

}  // namespace quorvane
