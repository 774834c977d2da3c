#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "history/drop_rule.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "history/item_book.h"
#include "monitor/list_journal.h"
#endif

namespace quorvane {

class LayoutWindow;

// The history of the item list, tied to the window: it puts the last list back
// on screen at start, hears of every import, add and check (list_journal.h),
// records them through the writer without making the window thread wait,
// marks and announces drops, and serves the history dialog and the export.
// Without a usable data folder it keeps the figures of this run in memory only.
class HistoryLink : public QObject, public ListJournal {
  Q_OBJECT
 public:
  explicit HistoryLink(QObject* parent = nullptr);
  ~HistoryLink() override;

  // Starts reading the folder's history on a worker, so that the window is
  // built meanwhile.
  void startOpening(const std::filesystem::path& folder);
  // Waits for that reading (or reads now) and shows the list as it was last
  // shown, on the window thread. A file moved aside is told in a message box
  // once the window shows; a folder that cannot be written waits for
  // noticeInStatusBar().
  void open(const std::filesystem::path& folder);
  // Writes what is still queued and closes the file.
  void close();
  bool keepsHistory() const { return m_writer != nullptr; }
  const ItemBook& book() const { return m_book; }

  void listReplaced(const std::vector<std::string>& titles) override;
  void listExtended(const std::vector<std::string>& titles) override;
  void rowChecked(int row, const SearchOutcome& outcome) override;

  bool dropAlertsOn() const { return m_dropAlerts; }
  void setDropAlertsOn(bool on);
  // The balloon the tray shows for a click to answer; set when a balloon shows.
  void balloonShown(const std::string& title);
  // A click on the balloon: the window comes back with the dropped row selected.
  void balloonClicked();
  // The dialog of the selected row's checks; a hint when no row is selected.
  void showItemHistory();
  // Asks for a file and writes the list with its figures as CSV.
  void exportResults();
  // The status bar's word about a history that is not kept, said once.
  void noticeInStatusBar();

  // Test seam: how often pending drop alerts are looked at (one second).
  void setAlertPollForTesting(int milliseconds) { m_alertTimer.setInterval(milliseconds); }

 private:
  void restoreList(StoredList list);
  void watchWriter();
  void pollDropAlerts();
  void showDropBalloon(const DropBalloon& balloon);

  struct RestoredRows;
  std::unique_ptr<RestoredRows> m_restored;  // built by the reading, taken over by restoreList()
  std::unique_ptr<OpenedHistory> m_opened;   // the reading's result
  std::thread m_opening;                     // the reading, joined before its result is taken
  ItemBook m_book;
  std::unique_ptr<HistoryWriter> m_writer;
  std::string m_notice;  // for the status bar, once
  bool m_writerFailureTold = false;
  bool m_exporting = false;
  bool m_dropAlerts = true;
  DropAlertBatch m_drops;
  QTimer m_alertTimer;
  std::optional<DropBalloon> m_balloonOnShow;
};

// The history of this program run, or nullptr (a window built without one).
HistoryLink* historyLink();
void installHistoryLink(HistoryLink* link);

// Installs the link for the main window, opens the folder's history (the last
// list back on screen) and lets it answer clicks on its balloons.
void attachHistory(HistoryLink& link, LayoutWindow& window, const std::filesystem::path& folder);

}  // namespace quorvane
