#include "history/history_writer.h"

#include <SQLiteCpp/Exception.h>

#include <future>

#include "core/clock.h"
#include "core/settings.h"
#include "history/history_days.h"
#include "history/history_open.h"

namespace quorvane {

namespace {
constexpr std::chrono::hours kSweepEvery{1};
// Upkeep steps aim at this and halve or double their size to stay near it.
constexpr std::chrono::microseconds kStepAim{15'000};

void adapt(int& size, std::chrono::steady_clock::duration took, int least, int most) {
  if (took > kStepAim * 3 / 2) size = std::max(least, size / 2);
  if (took < kStepAim / 3) size = std::min(most, size * 2);
}

int keepDaysOf(HistoryStore& store) {
  const std::string key(settingSpec(Setting::KeepChecksDays).key);
  KeptSettings settings;
  if (auto kept = store.setting(key)) settings[key] = *kept;
  return static_cast<int>(settingNumber(settings, Setting::KeepChecksDays));
}
}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, std::chrono::milliseconds checkAfter)
    : m_store(std::move(store)), m_file(m_store->file()), m_checkAfter(checkAfter), m_keepDays(keepDaysOf(*m_store)) {
  const DeriveProgress p = m_store->deriveProgress();
  m_deriving = !p.finished;
  m_deriveDone = p.done;
  m_deriveTotal = p.total;
  m_thread = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void HistoryWriter::queue(Step step) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(step));
    ++m_queuedCount;
  }
  m_wake.notify_one();
}

void HistoryWriter::listChanged(ListChange change) {
  queue([change = std::move(change)](HistoryStore& store) { store.applyListChange(change); });
}

void HistoryWriter::checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) {
  queue([check = std::move(check), after = std::move(after), shown = std::move(shown)](HistoryStore& store) {
    store.recordCheck(check, after, shown);
  });
}

void HistoryWriter::dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) {
  queue([item, checkAt, after = std::move(after), shown = std::move(shown)](HistoryStore& store) {
    store.confirmDrop(item, checkAt, after, shown);
  });
}

void HistoryWriter::settingChanged(std::string name, std::string value) {
  {
    std::lock_guard lock(m_mutex);
    m_settings[name] = value;
    if (name == settingSpec(Setting::KeepChecksDays).key) {
      m_keepDays = static_cast<int>(settingNumber({{name, value}}, Setting::KeepChecksDays));
      m_sweepAsked = true;
      m_upkeepIdle = false;
    }
  }
  queue([name = std::move(name), value = std::move(value)](HistoryStore& store) { store.setSetting(name, value); });
}

void HistoryWriter::rewriteList(StoredList list) {
  {
    std::lock_guard lock(m_mutex);
    list.settings.insert(m_settings.begin(), m_settings.end());
  }
  queue([list = std::move(list), file = m_file](HistoryStore& store) {
    store.rewriteList(list);
    clearHistoryUnsaved(file);
  });
}

void HistoryWriter::retry() {
  {
    std::lock_guard lock(m_mutex);
    m_retry = true;
  }
  m_wake.notify_one();
}

bool HistoryWriter::takeRecovered() { return m_recovered.exchange(false); }

template <typename T>
T HistoryWriter::read(std::function<T(HistoryStore&)> reading) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  // Only the step holds the promise: a step dropped unrun breaks it and the wait ends.
  queue([promise = std::move(promise), reading = std::move(reading)](HistoryStore& store) {
    promise->set_value(reading(store));
  });
  try {
    return answer.get();
  } catch (const std::exception&) {
    return {};  // the batch failed and took the read with it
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

DeriveProgress HistoryWriter::deriveProgress() const {
  DeriveProgress p;
  p.done = m_deriveDone.load();
  p.total = m_deriveTotal.load();
  p.finished = !m_deriving.load();
  return p;
}

void HistoryWriter::settle() {
  flush();
  std::unique_lock lock(m_mutex);
  m_settled.wait(lock, [&] { return m_upkeepIdle || m_failed.load() || m_stopping; });
}

void HistoryWriter::flush() {
  std::unique_lock lock(m_mutex);
  const std::uint64_t target = m_queuedCount;
  m_written.wait(lock, [&] { return m_writtenCount >= target; });
}

std::string HistoryWriter::failure() const {
  std::lock_guard lock(m_mutex);
  return m_failure;
}

void HistoryWriter::fail(const std::string& why, bool damage) {
  {
    std::lock_guard lock(m_mutex);
    m_failure = why;
  }
  if (damage && !m_damaged.exchange(true)) markHistoryDamaged(m_file);
  if (!damage) markHistoryUnsaved(m_file);
  m_failed = true;
}

// The file opened afresh (a connection opened read-only stays so) and a small
// write of its own: when it goes through, the file takes writes again.
void HistoryWriter::tryAgain() {
  if (!m_failed.load() || m_damaged.load()) return;
  try {
    m_store.reset();
    m_store = std::make_unique<HistoryStore>(m_file);
    m_store->markSound();
    m_store->writeBatch([&] { m_store->setSetting("written_again", "1"); });
    m_failed = false;
    m_recovered = true;
  } catch (const NewerHistoryError& e) {
    fail(e.what(), true);  // another program took the file over meanwhile
  } catch (const SQLite::Exception& e) {
    if (isDamageError(e)) fail(e.what(), true);
  } catch (const std::exception&) {
  }
}

void HistoryWriter::checkFile() {
  if (m_failed.load() || !m_store) return;
  try {
    if (!m_store->quickCheck()) fail("integrity check failed", true);
  } catch (const SQLite::Exception& e) {
    fail(e.what(), isDamageError(e));
  }
}

bool HistoryWriter::upkeepDue(std::chrono::steady_clock::time_point now) {
  if (m_failed.load() || !m_store) return false;
  if (m_deriving.load() || m_sweeping || m_vacuumDue || m_freeing) return true;
  if (m_sweepAsked.exchange(false) || (m_nextSweep != std::chrono::steady_clock::time_point{} && now >= m_nextSweep)) {
    m_sweeping = true;
    return true;
  }
  return false;
}

void HistoryWriter::upkeepStep() {
  const auto started = std::chrono::steady_clock::now();
  bool vacuumed = false;
  try {
    if (m_deriving.load()) {
      const DeriveProgress p = m_store->deriveStep(m_deriveItems);
      m_deriveDone = p.done;
      m_deriveTotal = p.total;
      if (p.finished) {
        m_deriving = false;
        m_sweeping = true;  // the old checks can go now that what they meant is kept
      }
      adapt(m_deriveItems, std::chrono::steady_clock::now() - started, 1, 4096);
    } else if (m_sweeping) {
      const int keep = m_keepDays.load();
      bool over = true;
      if (keep > 0) {
        const EpochMs before = toEpochMs(clockNow()) - static_cast<EpochMs>(keep) * 24 * 3600 * 1000;
        over = m_store->trimChecks(before, m_trimWindow).over;
        adapt(m_trimWindow, std::chrono::steady_clock::now() - started, 64, 1 << 20);
      }
      if (over) {
        m_sweeping = false;
        m_vacuumDue = true;
        m_nextSweep = std::chrono::steady_clock::now() + kSweepEvery;
      }
    } else if (m_vacuumDue) {
      // Once for a file made before pages could be given back; its old checks are gone by now.
      if (m_store->needsVacuum()) {
        m_store->vacuum();
        vacuumed = true;
      }
      m_vacuumDue = false;
      m_freeing = true;
    } else if (m_freeing) {
      m_freeing = m_store->freePages(m_freeStep) > 0;
      adapt(m_freeStep, std::chrono::steady_clock::now() - started, 16, 1 << 16);
    }
  } catch (const SQLite::Exception& e) {
    fail(e.what(), isDamageError(e));
  } catch (const std::exception& e) {
    fail(e.what(), false);
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  if (vacuumed) {
    m_vacuumTook = took.count();
  } else if (took.count() > m_longestStep.load()) {
    m_longestStep = took.count();
  }
  ++m_upkeepSteps;
}

void HistoryWriter::run() {
  const auto checkAt = std::chrono::steady_clock::now() + m_checkAfter;
  bool checked = false;
  for (;;) {
    std::vector<Step> batch;
    bool checkNow = false;
    bool upkeep = false;
    {
      std::unique_lock lock(m_mutex);
      const auto ready = [&] { return !m_queue.empty() || m_stopping || m_retry; };
      const auto now = std::chrono::steady_clock::now();
      upkeep = upkeepDue(now);
      if (!upkeep) {
        m_upkeepIdle = true;
        m_settled.notify_all();
        auto until = checked ? std::chrono::steady_clock::time_point::max() : checkAt;
        if (m_nextSweep != std::chrono::steady_clock::time_point{} && !m_failed.load()) {
          until = std::min(until, m_nextSweep);
        }
        const auto asked = [&] { return ready() || m_sweepAsked.load(); };
        if (until == std::chrono::steady_clock::time_point::max()) {
          m_wake.wait(lock, asked);
        } else {
          m_wake.wait_until(lock, until, asked);
        }
        checkNow = !checked && std::chrono::steady_clock::now() >= checkAt;
      }
      if (m_retry) {
        m_retry = false;
        lock.unlock();
        tryAgain();
        continue;
      }
      if (!m_queue.empty()) {
        batch.swap(m_queue);
        checkNow = false;
        m_upkeepIdle = false;
      } else if (m_stopping) {
        break;  // everything is written; upkeep goes on at the next start
      }
    }
    if (!batch.empty()) {
      if (!m_failed.load()) {
        try {
          m_store->writeBatch([&] {
            for (Step& step : batch) step(*m_store);
          });
        } catch (const SQLite::Exception& e) {
          fail(e.what(), isDamageError(e));
        } catch (const std::exception& e) {
          fail(e.what(), false);
        }
      }
      const std::size_t done = batch.size();
      batch.clear();  // unanswered reads learn of a failure now
      {
        std::lock_guard lock(m_mutex);
        m_writtenCount += done;
      }
      m_written.notify_all();
      continue;
    }
    if (checkNow) {
      checked = true;
      checkFile();
      continue;
    }
    if (upkeep) upkeepStep();
  }
  {
    std::lock_guard lock(m_mutex);
    m_upkeepIdle = true;
  }
  m_settled.notify_all();
  m_store.reset();
}

}  // namespace quorvane
