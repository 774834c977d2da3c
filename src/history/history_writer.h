#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/history_journal.h"
#include "history/history_store.h"
#include "history/write_queue.h"
#include "history/writer_upkeep.h"

struct sqlite3;

namespace quorvane {

// The writer's trouble, for a status line or a log to poll: whether writing
// fails now, since when and why, and how many troubles began and ended so far
// (a poller that compares the counts sees each start and each end once, even
// both between two looks).
struct HistoryTrouble {
  bool failing = false;
  std::chrono::system_clock::time_point since{};  // when the current (or the last) trouble began
  std::string why;                                // SQLite's words for the latest failure
  std::uint64_t begun = 0, ended = 0;
  bool damaged = false;     // the file is damaged: nothing more is written this run
  std::size_t waiting = 0;  // writes kept for when it can write again
  bool letGo = false;       // writes had to be let go: the whole list is written once it can
};

// Writes the history on a thread of its own, so the list's thread only queues
// (a check is recorded in a few microseconds). Whatever is queued when the
// thread wakes goes into one transaction, at once: a killed process loses at
// most the writes of that moment. checkAfter the start (not at once: a start
// has enough to do) the whole file is checked, on a connection of its own so
// that no write waits for it; damage found then or later is marked for the
// next start (markHistoryDamaged), and nothing more is written.
//
// A write that fails for a while (a lock another program holds longer than
// the busy timeout, a full disk, a file that cannot be written for now) does
// not stop the writing: the writes stay queued and are tried again by
// themselves, sooner first and then every few seconds, until they go through.
// Kept writes are bounded: past keepWhileFailing bytes they are let go, and so
// is a write the file refuses for good; then, once writing works again, the
// caller is asked for the whole list as it stands (takeListWanted) and writes
// it (rewriteList). While it fails, a mark beside the file tells the next start.
//
// Between the writes the thread keeps the file in shape (WriterUpkeep).
class HistoryWriter : public HistoryJournal {
 public:
  struct Options {
    std::chrono::milliseconds checkAfter{30'000};
    std::size_t keepWhileFailing = 16u << 20;  // bytes of writes kept while they fail
    std::chrono::milliseconds firstRetry{500}, slowestRetry{5'000};
  };
  explicit HistoryWriter(std::unique_ptr<HistoryStore> store) : HistoryWriter(std::move(store), Options{}) {}
  HistoryWriter(std::unique_ptr<HistoryStore> store, Options options);
  // Writes what is queued (one last try when writing fails), then closes the file.
  ~HistoryWriter() override;
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  void listChanged(ListChange change) override;
  void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) override;
  void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) override;
  void settingChanged(std::string name, std::string value) override;
  // The whole list and every item off it, as they stand now, in place of what
  // the file holds, with every setting given so far.
  void rewriteList(StoredList list);

  // Reads, answered after everything queued before them was tried; empty when the file cannot be read.
  std::vector<CheckRecord> checksOf(ItemId item);
  ItemTimeline timelineOf(ItemId item);
  std::vector<ListDay> listDays(DayNumber from);

  // Tries to write everything queued so far now (when writing fails, at once
  // rather than at the next try) and returns once that try is over.
  void flush();
  // Returns once the upkeep has nothing left to do (or writing fails), as far
  // as it is by now; for tools and tests.
  void settle();

  HistoryTrouble trouble() const;
  // True once when writing works again after writes had to be let go: the
  // caller then writes the list as it stands (rewriteList).
  bool takeListWanted();
  bool damaged() const { return m_damaged.load(); }

  AdoptionProgress adoptionProgress() const { return m_upkeep.adoption(); }
  // The longest single upkeep step and the longest write of queued work so far, in microseconds.
  std::int64_t longestUpkeepStep() const { return m_upkeep.longestStep(); }
  std::int64_t longestBatch() const { return m_longestBatch.load(); }
  std::int64_t upkeepSteps() const { return m_upkeep.steps(); }
  std::int64_t budgetBytes() const { return m_upkeep.budgetBytes(); }
  const std::filesystem::path& file() const { return m_file; }

 private:
  using Reading = std::function<void(HistoryStore*)>;
  void queue(QueuedWrite write);
  void run();
  // Tries the writes (and answers the reads) taken from the queue.
  void attempt(std::vector<QueuedWrite>& writes, std::uint64_t lastSeq);
  void failed(const std::string& why, bool passing, std::vector<QueuedWrite>& writes);
  void recovered();
  bool reopen();
  void checkFile();
  template <typename T>
  T read(std::function<T(HistoryStore&)> reading);

  std::unique_ptr<HistoryStore> m_store;
  const std::filesystem::path m_file;
  const Options m_options;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake, m_tried, m_settled, m_checkWait;
  WriteQueue m_queue;                                           // under m_mutex
  std::vector<Reading> m_reads;                                 // under m_mutex
  std::uint64_t m_seq = 0;                                      // writes queued so far (under m_mutex)
  std::uint64_t m_triedUpTo = 0;                                // writes tried so far, written or kept (under m_mutex)
  std::uint64_t m_attemptsStarted = 0, m_attemptsFinished = 0;  // tries of the file (under m_mutex)
  bool m_tryNow = false, m_stopping = false, m_idle = false;
  std::map<std::string, std::string> m_settings;  // the latest value of each setting given
  HistoryTrouble m_trouble;                       // under m_mutex
  std::chrono::steady_clock::time_point m_nextTry{};
  std::chrono::milliseconds m_retryWait{0};
  bool m_listWanted = false;
  bool m_marked = false;  // the mark beside the file says it is behind (under m_mutex)
  std::atomic<bool> m_damaged{false};
  std::atomic<std::int64_t> m_longestBatch{0};
  WriterUpkeep m_upkeep;          // on the thread
  sqlite3* m_checking = nullptr;  // the whole file's check under way (under m_mutex)
  std::thread m_thread, m_checker;
};

}  // namespace quorvane
