#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/settings.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "monitor/list_rows.h"
#endif

namespace quorvane {

// The history of the item list, tied to the window: it puts the last list back
// on screen at start, lets the list's rows journal every import, add and check
// through the writer (the window thread only queues), keeps the drop-alert
// switch, the retention and the size budget, and shows an item's history.
// When the file cannot be written the status bar says so until it can again
// (one message box tells why); the writer keeps what it owes and tries again
// by itself, and when it had to let writes go the whole list as shown is
// written once it can. Without a usable data folder the figures of this run
// stay in memory only.
class HistoryLink : public QObject {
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

  bool dropAlertsOn() const { return m_dropAlerts; }
  void setDropAlertsOn(bool on);
  // The dialog of the selected row's checks; a hint when no row is selected.
  void showItemHistory();
  // The status bar's word about a history that is not kept, said once.
  void noticeInStatusBar();

  // How many days single checks are kept (0: always), as the history settings say.
  int keepChecksDays() const { return m_keepDays; }
  void setKeepChecksDays(int days);
  // The most the history file and its log may take, in MB, and what they take now.
  long long sizeBudgetMb() const { return m_budgetMb; }
  void setSizeBudgetMb(long long megabytes);
  std::int64_t diskBytes() const;
  // "大小上限...": the budget beside what the history takes now, to be set.
  void showSizeBudget();
  // "备份历史...": a copy of the whole file, made while the program runs.
  void backUp();
  // "恢复历史...": a checked backup in place of the history; the list starts
  // again from it. The history as it was is kept beside the file first.
  void restore();
  // "收录趋势": the list's trend over the last days.
  void showTrend();
  // The list's daily figures from the day on; none when the history is not kept.
  std::vector<ListDay> listDays(DayNumber from);

 private:
  void watchWriter();
  // Shows the list that was read and starts writing to its file.
  // The opened history, its list's rows made by the loader that read them.
  void adopt(OpenedHistory opened, ListLoader* loaded);

  std::unique_ptr<OpenedHistory> m_opened;  // the reading's result
  std::unique_ptr<ListLoader> m_loader;     // the rows of the list, made as it is read
  std::thread m_opening;                    // the reading, joined before its result is taken
  std::unique_ptr<HistoryWriter> m_writer;
  std::string m_notice;  // for the status bar, once
  bool m_damageTold = false;
  bool m_failureBoxShown = false;
  bool m_failing = false;
  bool m_dropAlerts = true;
  int m_keepDays = static_cast<int>(settingEntry(Setting::KeepChecksDays).fallback);
  long long m_budgetMb = settingEntry(Setting::HistorySizeMb).fallback;
  std::filesystem::path m_folder;
  bool m_tidyingShown = false;  // the status bar says the file is being brought up to date
  QTimer m_writerWatch;
};

// The history of this program run, or nullptr (a window built without one).
HistoryLink* historyLink();
void installHistoryLink(HistoryLink* link);

}  // namespace quorvane
