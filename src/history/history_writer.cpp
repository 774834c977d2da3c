#include "history/history_writer.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <future>

#include "core/clock.h"
#include "core/settings.h"
#include "history/history_open.h"

namespace quorvane {
namespace {
// Short enough a batch to stay well within a step's bound, long enough to write a flood quickly.
constexpr std::size_t kMostInABatch = 2000;
}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, Options options)
    : m_store(std::move(store)), m_file(m_store->file()), m_options(options) {
  // The choices in the file before the first step: a writer that learnt them only later
  // might already have swept or made room by the defaults.
  m_upkeep.readChoices(*m_store);
  m_thread = std::thread([this] { run(); });
  m_checker = std::thread([this] { checkFile(); });
}

// The whole file checked on a connection of its own, beside the writer (the WAL lets
// it read meanwhile), so the check holds up no write however large the file.
void HistoryWriter::checkFile() {
  {
    std::unique_lock lock(m_mutex);
    if (m_checkWait.wait_for(lock, m_options.checkAfter, [&] { return m_stopping; })) return;
  }
  bool sound = true;
  try {
    SQLite::Database db(m_file, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 2000);
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_checking = db.getHandle();
    }
    SQLite::Statement check(db, "PRAGMA quick_check(1)");
    sound = !check.executeStep() || check.getColumn(0).getString() == "ok";
  } catch (const SQLite::Exception& e) {
    sound = !isDamageError(e) || e.getErrorCode() == SQLITE_INTERRUPT;
  }
  {
    std::lock_guard lock(m_mutex);
    m_checking = nullptr;
    if (m_stopping) return;
  }
  if (!sound && !m_damaged.exchange(true)) markHistoryDamaged(m_file);
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_tryNow = true;
    if (m_checking) sqlite3_interrupt(m_checking);
  }
  m_checkWait.notify_all();
  m_checker.join();
  m_wake.notify_one();
  m_thread.join();
}

void HistoryWriter::queue(QueuedWrite write) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push(std::move(write));
    ++m_seq;
  }
  m_wake.notify_one();
}

void HistoryWriter::listChanged(ListChange change) { queue(std::move(change)); }

void HistoryWriter::checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) {
  queue(CheckWrite{std::move(check), std::move(after), std::move(shown)});
}

void HistoryWriter::dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) {
  queue(DropWrite{item, checkAt, std::move(after), std::move(shown)});
}

void HistoryWriter::settingChanged(std::string name, std::string value) {
  {
    std::lock_guard lock(m_mutex);
    m_settings[name] = value;
  }
  queue(SettingWrite{std::move(name), std::move(value)});
}

void HistoryWriter::rewriteList(StoredList list) {
  {
    std::lock_guard lock(m_mutex);
    list.settings.insert(m_settings.begin(), m_settings.end());
  }
  queue(RewriteWrite{std::move(list), toEpochMs(clockNow())});
}

template <typename T>
T HistoryWriter::read(std::function<T(HistoryStore&)> reading) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  {
    std::lock_guard lock(m_mutex);
    // Only the reading holds the promise: one never run breaks it and the wait ends.
    m_reads.push_back([promise, reading = std::move(reading)](HistoryStore* store) {
      T value{};
      try {
        if (store) value = reading(*store);
      } catch (const std::exception&) {
        // The file cannot be read now: nothing to show.
      }
      promise->set_value(std::move(value));
    });
  }
  m_wake.notify_one();
  try {
    return answer.get();
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<CheckRecord> HistoryWriter::checksOf(ItemId item) {
  return read<std::vector<CheckRecord>>([item](HistoryStore& store) { return store.checksOf(item); });
}

ItemTimeline HistoryWriter::timelineOf(ItemId item) {
  return read<ItemTimeline>([item](HistoryStore& store) { return store.timelineOf(item); });
}

std::vector<ListDay> HistoryWriter::listDays(DayNumber from) {
  return read<std::vector<ListDay>>([from](HistoryStore& store) { return store.listDays(from); });
}

HistoryTrouble HistoryWriter::trouble() const {
  std::lock_guard lock(m_mutex);
  HistoryTrouble t = m_trouble;
  t.damaged = m_damaged.load();
  t.waiting = m_queue.size();
  return t;
}

bool HistoryWriter::takeListWanted() {
  std::lock_guard lock(m_mutex);
  if (!m_listWanted || m_trouble.failing || m_damaged.load()) return false;
  m_listWanted = false;
  return true;
}

void HistoryWriter::flush() {
  std::unique_lock lock(m_mutex);
  if (m_queue.empty() && m_reads.empty() && m_triedUpTo >= m_seq) return;
  const std::uint64_t target = m_seq, startedBefore = m_attemptsStarted;
  m_tryNow = true;
  m_wake.notify_one();
  // A try that began after this call: writes kept from a failed try are tried again now.
  m_tried.wait(lock, [&] {
    return (m_triedUpTo >= target && m_attemptsFinished > startedBefore) || m_damaged.load() || m_stopping ||
           (m_queue.empty() && m_triedUpTo >= target && !m_trouble.failing);
  });
}

void HistoryWriter::settle() {
  flush();
  std::unique_lock lock(m_mutex);
  m_settled.wait(lock, [&] { return m_idle || m_trouble.failing || m_damaged.load() || m_stopping; });
}

void HistoryWriter::recovered() {
  bool written = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_trouble.failing) {
      m_trouble.failing = false;
      ++m_trouble.ended;
      m_retryWait = std::chrono::milliseconds(0);
      if (m_trouble.letGo) m_listWanted = true;
    }
    written = m_marked && !m_trouble.letGo && m_queue.empty();
    if (written) m_marked = false;
  }
  // Everything it owed is in the file: the next start has nothing to tell.
  if (written) clearHistoryUnsaved(m_file);
}

void HistoryWriter::failed(const std::string& why, bool passing, std::vector<QueuedWrite>& writes) {
  {
    std::lock_guard lock(m_mutex);
    m_trouble.why = why;
    if (!m_trouble.failing) {
      // Marked before anyone can see the trouble: a start meanwhile knows the file is behind.
      markHistoryUnsaved(m_file);
      m_marked = true;
      m_trouble.failing = true;
      m_trouble.since = clockNow();
      ++m_trouble.begun;
      m_retryWait = m_options.firstRetry;
    } else {
      m_retryWait = std::min(m_retryWait * 2, m_options.slowestRetry);
    }
    std::size_t bytes = m_queue.bytes();
    for (const QueuedWrite& w : writes) bytes += bytesOf(w);
    if (passing && bytes <= m_options.keepWhileFailing) {
      m_queue.putBack(std::move(writes));
    } else {
      // Too much to keep: all of it goes, and the list as it stands is written once the file takes writes.
      m_queue.clear();
      m_trouble.letGo = true;
    }
    writes.clear();
    m_nextTry = std::chrono::steady_clock::now() + m_retryWait;
  }
}

bool HistoryWriter::reopen() {
  m_store.reset();
  try {
    auto store = std::make_unique<HistoryStore>(m_file);
    store->markSound();
    m_store = std::move(store);
    return true;
  } catch (const NewerHistoryError&) {
  } catch (const EarlierHistoryError&) {
  } catch (const SQLite::Exception& e) {
    if (!isDamageError(e)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Another program took the file over meanwhile, or it is damaged: not this run's to write.
  if (!m_damaged.exchange(true)) markHistoryDamaged(m_file);
  return false;
}

void HistoryWriter::attempt(std::vector<QueuedWrite>& writes, std::uint64_t lastSeq) {
  bool wasFailing = false;
  {
    std::lock_guard lock(m_mutex);
    wasFailing = m_trouble.failing;
  }
  const auto done = [&] {
    {
      std::lock_guard lock(m_mutex);
      m_triedUpTo = std::max(m_triedUpTo, lastSeq);
      ++m_attemptsFinished;
    }
    m_tried.notify_all();
  };
  if (m_damaged.load()) {
    writes.clear();
    return done();
  }
  // A connection that failed may stay failing (one opened read-only stays so): a new one for each try.
  if ((wasFailing || !m_store) && !reopen()) {
    if (m_damaged.load()) {
      writes.clear();
    } else {
      failed("收录记录文件打不开", true, writes);
    }
    return done();
  }
  const auto write = [&](const std::vector<QueuedWrite>& batch) {
    m_store->writeBatch([&] {
      for (const QueuedWrite& w : batch) applyWrite(*m_store, w);
      // With nothing owed, a write of its own tells whether the file takes writes again.
      if (batch.empty()) m_store->probeWrite();
    });
  };
  const auto started = std::chrono::steady_clock::now();
  bool refused = false;
  std::string refusal;
  try {
    write(writes);
  } catch (const SQLite::Exception& e) {
    if (isDamageError(e)) {
      if (!m_damaged.exchange(true)) markHistoryDamaged(m_file);
      writes.clear();
      return done();
    }
    if (isPassingError(e)) {
      failed(e.what(), true, writes);
      return done();
    }
    refused = true;
    refusal = e.what();
  } catch (const std::exception& e) {
    refused = true;
    refusal = e.what();
  }
  if (refused) {
    // A write the file refuses (not a passing trouble) would fail for ever: the writes go one by one,
    // and only those refused are let go.
    std::vector<QueuedWrite> rest;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      try {
        write({writes[i]});
      } catch (const SQLite::Exception& e) {
        if (isPassingError(e)) {
          rest.assign(std::make_move_iterator(writes.begin() + static_cast<std::ptrdiff_t>(i)),
                      std::make_move_iterator(writes.end()));
          failed(e.what(), true, rest);
          writes.clear();
          return done();
        }
      } catch (const std::exception&) {
      }
    }
    std::lock_guard lock(m_mutex);
    m_trouble.why = refusal;
    m_trouble.since = clockNow();
    ++m_trouble.begun;
    ++m_trouble.ended;
    m_listWanted = true;
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  if (took.count() > m_longestBatch.load()) m_longestBatch = took.count();
  bool choices = false, rewrote = false, retention = false;
  int checks = 0;
  static const std::string keepKey(settingEntry(Setting::KeepChecksDays).key);
  for (const QueuedWrite& w : writes) {
    choices |= std::holds_alternative<SettingWrite>(w);
    retention |= std::holds_alternative<SettingWrite>(w) && std::get<SettingWrite>(w).name == keepKey;
    rewrote |= std::holds_alternative<RewriteWrite>(w);
    checks += std::holds_alternative<CheckWrite>(w);
  }
  writes.clear();
  m_upkeep.wrote(checks);
  if (choices) {
    try {
      m_upkeep.readChoices(*m_store);
    } catch (const std::exception&) {
    }
  }
  if (retention) m_upkeep.askSweep();
  if (rewrote) {
    std::lock_guard lock(m_mutex);
    m_trouble.letGo = false;
  }
  recovered();
  done();
}

void HistoryWriter::run() {
  using Clock = std::chrono::steady_clock;
  bool lastTryDone = false;
  for (;;) {
    std::vector<QueuedWrite> writes;
    std::vector<Reading> reads;
    std::uint64_t lastSeq = 0;
    bool tryEmpty = false;
    bool failing = false;
    {
      std::unique_lock lock(m_mutex);
      failing = m_trouble.failing;
      const auto now = Clock::now();
      const bool mayTry = !failing || m_tryNow || now >= m_nextTry;
      if (m_stopping && (lastTryDone || ((m_queue.empty() || m_damaged.load()) && m_reads.empty()))) break;
      if (mayTry && !m_queue.empty()) {
        // A flood is written a batch at a time, with the upkeep's steps between the batches.
        writes = m_queue.take(kMostInABatch);
        lastSeq = m_seq - m_queue.size();
        ++m_attemptsStarted;
      } else if (failing && mayTry && !m_damaged.load()) {
        tryEmpty = true;  // nothing queued: whether the file takes writes again
        lastSeq = m_seq;
        ++m_attemptsStarted;
      }
      m_tryNow = false;
      reads.swap(m_reads);
    }
    if (!writes.empty() || tryEmpty) {
      attempt(writes, lastSeq);
      failing = trouble().failing;
      std::lock_guard lock(m_mutex);
      // At the end a failing file gets one last try, not more.
      if (m_stopping && failing) lastTryDone = true;
    }
    // A file that does not take writes may still be read.
    for (Reading& r : reads) r(m_damaged.load() ? nullptr : m_store.get());
    const bool worked = !writes.empty() || tryEmpty || !reads.empty() || lastSeq != 0;
    // Upkeep goes on between writes too, so a steady stream of checks never starves it.
    if (!failing && !m_damaged.load() && m_store) {
      const auto now = Clock::now();
      Clock::time_point until = Clock::time_point::max();
      bool due = false;
      try {
        due = m_upkeep.due(*m_store, now, until);
        if (due) m_upkeep.step(*m_store);
      } catch (const SQLite::Exception& e) {
        if (isDamageError(e)) {
          if (!m_damaged.exchange(true)) markHistoryDamaged(m_file);
        } else {
          std::vector<QueuedWrite> none;
          failed(e.what(), true, none);
        }
        due = false;
      } catch (const std::exception& e) {
        std::vector<QueuedWrite> none;
        failed(e.what(), true, none);
        due = false;
      }
      if (due || worked) continue;
      std::unique_lock lock(m_mutex);
      if (!m_queue.empty() || !m_reads.empty() || m_stopping || m_tryNow) continue;
      m_idle = true;
      m_settled.notify_all();
      const auto ready = [&] { return !m_queue.empty() || !m_reads.empty() || m_stopping || m_tryNow; };
      if (until == Clock::time_point::max()) {
        m_wake.wait(lock, ready);
      } else {
        m_wake.wait_until(lock, until, ready);
      }
      m_idle = false;
      continue;
    }
    if (worked) continue;
    // Failing (or damaged): wait for the next try, a flush or the end.
    std::unique_lock lock(m_mutex);
    if (!m_queue.empty() && !m_trouble.failing) continue;
    m_idle = true;
    m_settled.notify_all();
    const auto ready = [&] {
      return !m_reads.empty() || m_stopping || m_tryNow ||
             (!m_queue.empty() && (!m_trouble.failing || Clock::now() >= m_nextTry));
    };
    if (m_damaged.load() || m_queue.empty()) {
      m_wake.wait_until(lock, m_trouble.failing ? m_nextTry : Clock::now() + std::chrono::seconds(1), ready);
    } else {
      m_wake.wait_until(lock, m_nextTry, ready);
    }
    m_idle = false;
  }
  {
    std::lock_guard lock(m_mutex);
    m_idle = true;
  }
  m_settled.notify_all();
  m_tried.notify_all();
  m_store.reset();
}

}  // namespace quorvane
