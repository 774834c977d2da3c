#include "app/history_link.h"

#include <QDateTime>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>

#include "app/app_main.h"
#include "app/history_dialog.h"
#include "app/item_list_model.h"
#include "app/layout_window.h"
#include "app/qt_window_services.h"
#include "app/tray_icon.h"
#include "core/clock.h"
#include "core/dialog_seams.h"
#include "core/plain_files.h"
#include "core/window_services.h"
#include "desktop/tray.h"
#include "history/csv_export.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

HistoryLink* g_link = nullptr;  // window thread only

constexpr const char* kDroppedTip = "掉收录：上次查询已收录，这次未收录";

EpochMs nowMs() { return toEpochMs(clockNow()); }

std::string_view stateText(ShownState s) {
  switch (s) {
    case ShownState::Empty:
      return "";
    case ShownState::Indexed:
      return kStateIndexed;
    case ShownState::NotIndexed:
      return kStateNotIndexed;
    case ShownState::Failed:
      return kStateFailed;
    case ShownState::Dropped:
      return kStateDropped;
  }
  return "";
}

// The row state behind the status line's counts: a drop counts as not indexed.
RowState countedState(ShownState s) {
  switch (s) {
    case ShownState::Empty:
      return RowState::Unchecked;
    case ShownState::Indexed:
      return RowState::Indexed;
    case ShownState::NotIndexed:
    case ShownState::Dropped:
      return RowState::NotIndexed;
    case ShownState::Failed:
      return RowState::Failed;
  }
  return RowState::Unchecked;
}

std::optional<ColourRef> stateColour(ShownState s) {
  switch (s) {
    case ShownState::Empty:
      return std::nullopt;
    case ShownState::Indexed:
      return kColourGreen;
    case ShownState::NotIndexed:
    case ShownState::Dropped:
      return kColourRed;
    case ShownState::Failed:
      return kColourYellow;
  }
  return std::nullopt;
}

CheckVerdict verdictOf(Verdict v) {
  switch (v) {
    case Verdict::Indexed:
      return CheckVerdict::Indexed;
    case Verdict::NotIndexed:
      return CheckVerdict::NotIndexed;
    case Verdict::Failed:
      break;
  }
  return CheckVerdict::Failed;
}

LayoutWindow* mainWindow() {
  auto* qt = dynamic_cast<QtWindowServices*>(&services());
  return qt ? qt->mainWindow() : nullptr;
}

// Row checks started and not yet applied: rows still showing "正在查询".
bool checksInFlight() {
  const int rows = TitleCount();
  for (int r = 0; r < rows; ++r) {
    if (rowStates().at(r) == RowState::Checking) return true;
  }
  return false;
}

std::string exportFileName() {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(toEpochMs(clockNow()));
  return "宝贝收录结果-" + now.toString(QStringLiteral("yyyyMMdd-HHmm")).toStdString() + ".csv";
}

std::optional<std::string> chooseExportFile() {
  const std::string suggested = exportFileName();
  if (dialogSeams().chooseSaveFile) return dialogSeams().chooseSaveFile(suggested);
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  QString chosen = QFileDialog::getSaveFileName(mainWindow(), QStringLiteral("导出结果"),
                                                folder + "/" + QString::fromStdString(suggested),
                                                QStringLiteral("CSV 文件 (*.csv)"));
  if (chosen.isEmpty()) return std::nullopt;
  if (!chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) chosen += QStringLiteral(".csv");
  return chosen.toStdString();
}

}  // namespace

HistoryLink* historyLink() { return g_link; }

void installHistoryLink(HistoryLink* link) {
  g_link = link;
  installListJournal(link);
}

void attachHistory(HistoryLink& link, LayoutWindow& window, const std::filesystem::path& folder) {
  installHistoryLink(&link);
  link.open(folder);
  if (auto* tray = window.findChild<TrayIcon*>(QStringLiteral("trayIcon"))) {
    QObject::connect(tray, &TrayIcon::balloonShown, &link,
                     [&link](const QString& title) { link.balloonShown(title.toStdString()); });
    QObject::connect(tray, &TrayIcon::balloonClicked, &link, [&link] { link.balloonClicked(); });
  }
}

HistoryLink::HistoryLink(QObject* parent) : QObject(parent) {
  m_alertTimer.setInterval(1000);
  connect(&m_alertTimer, &QTimer::timeout, this, &HistoryLink::pollDropAlerts);
}

HistoryLink::~HistoryLink() { close(); }

void HistoryLink::close() {
  if (m_opening.joinable()) m_opening.join();
  m_alertTimer.stop();
  m_writer.reset();
}

// The list's rows made as the history is read, on the reading threads (each
// index by one of them), so the window thread only takes them over.
struct HistoryLink::RestoredRows : ListVisitor {
  void sized(std::size_t n) override {
    rows.assign(n, {});
    titles.assign(n, {});
  }
  void visit(std::size_t i, StoredRow& stored) override {
    ListRow& row = rows[i];
    row[kColumnNumber] = std::to_string(i + 1);
    row[kColumnTitle] = stored.item.title;
    row[kColumnState] = stateText(stored.shown.state);
    row[kColumnCount] = std::move(stored.shown.count);
    row[kColumnTime] = std::move(stored.shown.time);
    titles[i] = stored.item.title;
  }
  std::vector<ListRow> rows;
  std::vector<std::string> titles;
};

void HistoryLink::startOpening(const std::filesystem::path& folder) {
  m_restored = std::make_unique<RestoredRows>();
  m_opened = std::make_unique<OpenedHistory>();
  // A plain thread, joined before the result is read (std::async would tie the
  // program to the dynamic loader for its thread-local once-flags).
  m_opening = std::thread(
      [folder, rows = m_restored.get(), opened = m_opened.get()] { *opened = openHistory(folder, clockNow(), rows); });
}

void HistoryLink::open(const std::filesystem::path& folder) {
  if (!m_opening.joinable()) startOpening(folder);
  m_opening.join();
  OpenedHistory opened = std::move(*m_opened);
  m_opened.reset();
  const std::string message = historyOpeningMessage(opened);
  if (opened.outcome == HistoryOpening::Unavailable) {
    m_notice = message;
  } else if (!message.empty()) {
    // Once the window shows, so that the message stands over it.
    QTimer::singleShot(0, this, [message] { services().messageBox(message, kMbExclamation, "提示"); });
  }
  m_dropAlerts = opened.list.dropAlerts;
  restoreList(std::move(opened.list));
  if (opened.store) m_writer = std::make_unique<HistoryWriter>(std::move(opened.store));
}

void HistoryLink::restoreList(StoredList list) {
  const int n = static_cast<int>(list.rows.size());
  std::unique_ptr<RestoredRows> restored = std::move(m_restored);
  if (n == 0 || !restored || restored->rows.size() != list.rows.size()) {
    m_book.load(std::move(list));
    return;
  }
  WindowServices& s = services();
  const ColourRef listText = s.listTextColour(), listBack = s.listBackColour();
  CellColourTable& colours = cellColourTable();
  colours.clear();
  colours.reserve(static_cast<std::size_t>(n));
  rowStates().reset(n);
  for (int r = 0; r < n; ++r) {
    const ShownState state = list.rows[static_cast<std::size_t>(r)].shown.state;
    if (const auto colour = stateColour(state)) colours.set(r, kColumnState, kColourBlack, *colour, listText, listBack);
    rowStates().set(r, countedState(state));
  }
  s.listReplaceRows(std::move(restored->rows));
  titleList().replace(std::move(restored->titles));
  for (int r = 0; r < n; ++r) {
    const ShownCells& shown = list.rows[static_cast<std::size_t>(r)].shown;
    if (shown.state == ShownState::Failed) s.listSetCellToolTip(r, kColumnState, shown.reason);
    if (shown.state == ShownState::Dropped) s.listSetCellToolTip(r, kColumnState, kDroppedTip);
  }
  m_book.load(std::move(list));
}

void HistoryLink::listReplaced(const std::vector<std::string>& titles) {
  ListChange change = m_book.replace(titles, nowMs());
  if (m_writer) m_writer->listChanged(std::move(change));
}

void HistoryLink::listExtended(const std::vector<std::string>& titles) {
  ListChange change = m_book.append(titles, nowMs());
  if (m_writer) m_writer->listChanged(std::move(change));
}

void HistoryLink::rowChecked(int row, const SearchOutcome& outcome) {
  const CheckVerdict verdict = verdictOf(outcome.verdict);
  std::string count = verdict == CheckVerdict::NotIndexed ? "0" : outcome.countText;
  std::string reason = verdict == CheckVerdict::Failed ? failureReasonText(outcome) : std::string();
  const std::optional<CheckRecord> check =
      m_book.recordCheck(row, verdict, std::move(count), std::move(reason), nowMs());
  if (!check) return;
  WindowServices& s = services();
  if (check->dropped) {
    s.listSetCell(row, kColumnState, kStateDropped);
    s.listSetCellToolTip(row, kColumnState, kDroppedTip);
  }
  if (m_writer) {
    // The row's cells as the list now shows them, so a restart shows the same.
    m_writer->checkRecorded(*check, *m_book.row(row),
                            {shownStateAfter(verdict, check->dropped), s.listCell(row, kColumnCount),
                             s.listCell(row, kColumnTime), check->reason});
    watchWriter();
  }
  if (!check->dropped || !m_dropAlerts) return;
  if (auto earlier = m_drops.add(monitorFigures().PassCount.load(), {row, m_book.row(row)->title})) {
    showDropBalloon(*earlier);
  }
  if (!m_alertTimer.isActive()) m_alertTimer.start();
}

void HistoryLink::watchWriter() {
  if (m_writerFailureTold || !m_writer->failed()) return;
  m_writerFailureTold = true;
  const std::string text = m_writer->damaged()
                               ? " 收录记录文件已损坏，本次运行不再保存记录；下次启动时会把它改名保存并重新开始记录"
                               : " 收录记录保存失败（" + m_writer->failure() + "），本次运行不再保存记录";
  services().setPaneText(kMessagePane, text);
}

void HistoryLink::pollDropAlerts() {
  if (m_drops.empty()) {
    m_alertTimer.stop();
    return;
  }
  const MonitorFigures& f = monitorFigures();
  PassProgress progress;
  progress.passNumber = f.PassCount.load();
  // While a pass walks the rows the countdown timer is off.
  progress.walking = f.MonitorState.load() == kRunning && services().timerPeriod(Ctl::时钟_监测间隔) == 0;
  progress.checksInFlight = !progress.walking && checksInFlight();
  progress.now = nowMs();
  if (auto balloon = m_drops.takeDue(progress)) showDropBalloon(*balloon);
  if (m_drops.empty()) m_alertTimer.stop();
}

void HistoryLink::showDropBalloon(const DropBalloon& balloon) {
  if (!m_dropAlerts) return;
  if (Tray_ShowBalloon(balloon.title, balloon.text, kBalloonWarning)) m_balloonOnShow = balloon;
}

void HistoryLink::setDropAlertsOn(bool on) {
  if (on == m_dropAlerts) return;
  m_dropAlerts = on;
  if (!on) {
    m_drops = DropAlertBatch{};
    m_alertTimer.stop();
  }
  if (m_writer) m_writer->dropAlertsSet(on);
}

void HistoryLink::balloonShown(const std::string& title) {
  // Another balloon (the tray's own) took the place of ours.
  if (m_balloonOnShow && title != m_balloonOnShow->title) m_balloonOnShow.reset();
}

void HistoryLink::balloonClicked() {
  if (!m_balloonOnShow) return;
  const DropBalloon balloon = *m_balloonOnShow;
  m_balloonOnShow.reset();
  bringMainWindowForward();
  LayoutWindow* window = mainWindow();
  const int row = m_book.findRow(balloon.selectTitle, balloon.selectRow);
  if (!window || row < 0) return;
  QTableView* view = window->listView();
  const QModelIndex index = view->model()->index(row, kColumnNumber);
  view->setCurrentIndex(index);
  view->scrollTo(index, QAbstractItemView::PositionAtCenter);
  view->setFocus();
}

void HistoryLink::showItemHistory() {
  WindowServices& s = services();
  const ItemFigures* item = m_book.row(s.listSelectedRow());
  if (!item) {
    showHint("请先在列表中选中一个宝贝");
    return;
  }
  ItemHistory history;
  history.item = *item;
  history.now = nowMs();
  history.kept = m_writer && !m_writer->failed();
  if (m_writer) history.checks = m_writer->checksOf(item->id);
  showHistoryDialog(mainWindow(), history);
}

void HistoryLink::exportResults() {
  // The window stays live while the file is written: one export at a time.
  if (m_exporting) return;
  m_exporting = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_exporting};
  WindowServices& s = services();
  const int rows = s.listRowCount();
  if (rows == 0) {
    showHint("啊哦！你还没有导入宝贝全称呦！！");
    return;
  }
  const std::optional<std::string> path = chooseExportFile();
  if (!path) return;
  std::vector<ExportRow> table(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    ExportRow& out = table[static_cast<std::size_t>(r)];
    for (int c = 0; c < kListColumns; ++c) out[static_cast<std::size_t>(c)] = s.listCell(r, c);
    if (const ItemFigures* f = m_book.row(r)) {
      if (f->lastChecked) out[kExportLastChecked] = Text_DateTime(fromEpochMs(*f->lastChecked));
      if (f->firstIndexed) out[kExportTimeToIndex] = durationText(*f->firstIndexed - f->firstAdded);
      out[kExportDrops] = std::to_string(f->drops);
    }
  }
  // The file is written off the window thread; the window keeps painting.
  std::function<bool()> write = [path = *path, table = std::move(table)] {
    return replaceFileWhole(path, csvDocument(table));
  };
  const std::optional<bool> written = runPumping(std::move(write));
  if (!written) return;  // the program is ending
  if (!*written) {
    s.messageBox("导出失败，无法写入这个文件：\r\n" + *path, kMbExclamation, "提示");
    return;
  }
  const std::string exported = "已导出 " + std::to_string(rows) + " 个宝贝的收录结果";
  showHint(exported.c_str());
}

void HistoryLink::noticeInStatusBar() {
  if (m_notice.empty()) return;
  services().setPaneText(kMessagePane, m_notice);
  m_notice.clear();
}

}  // namespace quorvane
