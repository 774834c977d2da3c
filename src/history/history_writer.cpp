#include "history/history_writer.h"

#include <SQLiteCpp/Exception.h>

#include <future>

#include "history/history_open.h"

namespace quorvane {

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, std::chrono::milliseconds checkAfter)
    : m_store(std::move(store)), m_file(m_store->file()), m_checkAfter(checkAfter), m_thread([this] { run(); }) {}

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

std::vector<CheckRecord> HistoryWriter::checksOf(ItemId item) {
  auto promise = std::make_shared<std::promise<std::vector<CheckRecord>>>();
  std::future<std::vector<CheckRecord>> answer = promise->get_future();
  // Only the step holds the promise: a step dropped unrun breaks it and the wait ends.
  queue([promise = std::move(promise), item](HistoryStore& store) { promise->set_value(store.checksOf(item)); });
  try {
    return answer.get();
  } catch (const std::exception&) {
    return {};  // the batch failed and took the read with it
  }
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

void HistoryWriter::run() {
  const auto checkAt = std::chrono::steady_clock::now() + m_checkAfter;
  bool checked = false;
  for (;;) {
    std::vector<Step> batch;
    bool checkNow = false;
    {
      std::unique_lock lock(m_mutex);
      const auto ready = [&] { return !m_queue.empty() || m_stopping || m_retry; };
      if (checked) {
        m_wake.wait(lock, ready);
      } else {
        checkNow = !m_wake.wait_until(lock, checkAt, ready);
      }
      if (m_retry) {
        m_retry = false;
        lock.unlock();
        tryAgain();
        continue;
      }
      if (!checkNow) {
        if (m_queue.empty()) break;  // stopping, and everything is written
        batch.swap(m_queue);
      }
    }
    if (checkNow) {
      checked = true;
      checkFile();
      continue;
    }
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
  }
  m_store.reset();
}

}  // namespace quorvane
