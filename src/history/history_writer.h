#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/history_journal.h"
#include "history/history_store.h"

namespace quorvane {

// Writes the history on a thread of its own, so the window thread only queues.
// Whatever is queued when the thread wakes goes into one transaction, at once:
// a killed process loses at most the writes of that moment. At its first idle
// moment after checkAfter the thread checks the whole file (not at once: a
// start has enough to do); damage found then or later is marked for the next
// start (markHistoryDamaged), and nothing more is written. Any other error (a
// full disk, a file that cannot be written) stops the writing until retry()
// finds the file writable again: what was queued meanwhile is dropped, so the
// caller then writes the whole list as it stands (rewriteList). While it
// fails, a mark beside the file (markHistoryUnsaved) tells the next start.
//
// Between the writes, when nothing is queued, the thread keeps the file in
// shape in small steps (each aimed well under 50 ms, queued writes first): it
// derives the state changes and daily figures of a file of an earlier
// version, removes single checks older than the retention setting, and gives
// free pages back.
class HistoryWriter : public HistoryJournal {
 public:
  static constexpr std::chrono::milliseconds kCheckAfter{30'000};
  explicit HistoryWriter(std::unique_ptr<HistoryStore> store, std::chrono::milliseconds checkAfter = kCheckAfter);
  // Writes what is queued, then closes the file.
  ~HistoryWriter() override;
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  void listChanged(ListChange change) override;
  void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) override;
  void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) override;
  void settingChanged(std::string name, std::string value) override;
  // The whole list and every item off it, as they stand, in place of what the
  // file holds, with every setting given so far.
  void rewriteList(StoredList list);

  // After a failure that was no damage: tries to write again (on the thread).
  void retry();
  // True once, when a retry found the file writable again.
  bool takeRecovered();

  // An item's checks, read after everything queued before; empty after an error.
  std::vector<CheckRecord> checksOf(ItemId item);
  ItemTimeline timelineOf(ItemId item);
  std::vector<ListDay> listDays(DayNumber from);
  // Returns once everything queued so far is in the file (or has failed).
  void flush();
  // Returns once the file is derived, swept and its free pages given back (or
  // has failed), as far as it is by now; for tools and tests.
  void settle();

  // Deriving a file of an earlier version: items done of all.
  DeriveProgress deriveProgress() const;
  // The longest single upkeep step so far, in microseconds, and the one
  // VACUUM a file of an earlier version needs (not counted among the steps).
  std::int64_t longestUpkeepStep() const { return m_longestStep.load(); }
  std::int64_t vacuumTook() const { return m_vacuumTook.load(); }
  // Upkeep steps done so far.
  std::int64_t upkeepSteps() const { return m_upkeepSteps.load(); }

  bool failed() const { return m_failed.load(); }
  bool damaged() const { return m_damaged.load(); }
  std::string failure() const;
  const std::filesystem::path& file() const { return m_file; }

 private:
  using Step = std::function<void(HistoryStore&)>;
  void queue(Step step);
  void run();
  void fail(const std::string& why, bool damage);
  void checkFile();
  void tryAgain();
  bool upkeepDue(std::chrono::steady_clock::time_point now);
  void upkeepStep();
  template <typename T>
  T read(std::function<T(HistoryStore&)> reading);

  std::unique_ptr<HistoryStore> m_store;
  std::filesystem::path m_file;
  std::chrono::milliseconds m_checkAfter;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_written;
  std::vector<Step> m_queue;
  std::uint64_t m_queuedCount = 0;
  std::uint64_t m_writtenCount = 0;
  bool m_stopping = false;
  bool m_retry = false;
  std::atomic<bool> m_recovered{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_damaged{false};
  std::string m_failure;
  std::map<std::string, std::string> m_settings;  // the latest value of each setting given
  // Upkeep, on the thread only (the atomics are also read outside it).
  std::atomic<int> m_keepDays;
  std::atomic<bool> m_sweepAsked{true};
  bool m_sweeping = false, m_vacuumDue = false, m_freeing = false;
  std::chrono::steady_clock::time_point m_nextSweep{};
  int m_deriveItems = 16, m_trimWindow = 2000, m_freeStep = 256;
  std::atomic<std::int64_t> m_deriveDone{0}, m_deriveTotal{0};
  std::atomic<bool> m_deriving{false};
  std::atomic<std::int64_t> m_longestStep{0}, m_upkeepSteps{0}, m_vacuumTook{0};
  bool m_upkeepIdle = false;  // nothing left to do until the next sweep (under m_mutex)
  std::condition_variable m_settled;
  std::thread m_thread;
};

}  // namespace quorvane
