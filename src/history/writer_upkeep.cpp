#include "history/writer_upkeep.h"

#include <algorithm>

#include "core/clock.h"
#include "core/settings.h"
#include "history/history_store.h"

namespace quorvane {
namespace {

constexpr std::chrono::hours kSweepEvery{1};
constexpr std::chrono::seconds kChoicesEvery{10};
// Steps aim at this and halve or double their size to stay near it.
constexpr std::chrono::microseconds kStepAim{15'000};

void adapt(int& size, std::chrono::steady_clock::duration took, int least, int most) {
  if (took > kStepAim * 3 / 2) size = std::max(least, size / 2);
  if (took < kStepAim / 3) size = std::min(most, size * 2);
}

long long keptNumber(HistoryStore& store, Setting s) {
  const std::string key(settingEntry(s).key);
  KeptSettings kept;
  if (auto value = store.setting(key)) kept[key] = *value;
  return settingNumber(kept, s);
}

}  // namespace

void WriterUpkeep::readChoices(HistoryStore& store) {
  setKeepDays(static_cast<int>(keptNumber(store, Setting::KeepChecksDays)));
  setBudgetMb(keptNumber(store, Setting::HistorySizeMb));
  const AdoptionProgress p = store.adoption();
  m_adopting = p.active;
  m_adoptDone = p.done;
  m_adoptTotal = p.total;
}

void WriterUpkeep::setKeepDays(int days) {
  if (m_keepDays.exchange(days) != days) m_sweepAsked = true;
}

void WriterUpkeep::setBudgetMb(long long megabytes) {
  const std::int64_t bytes = static_cast<std::int64_t>(megabytes) << 20;
  if (m_budgetBytes.exchange(bytes) != bytes) {
    m_budgetChanged = true;
    m_nothingToEvict = false;
  }
}

AdoptionProgress WriterUpkeep::adoption() const { return {m_adoptDone.load(), m_adoptTotal.load(), m_adopting.load()}; }

WriterUpkeep::Job WriterUpkeep::next(HistoryStore& store, Clock::time_point now) {
  if (m_nextChoices == Clock::time_point{} || now >= m_nextChoices) {
    readChoices(store);
    m_nextChoices = now + kChoicesEvery;
  }
  const std::int64_t budget = m_budgetBytes.load();
  if (m_budgetChanged) {
    store.limitWal(budget);
    m_budgetChanged = false;
  }
  if (m_adopting.load()) return Job::Adopt;
  if (m_wroteSinceLook) {
    m_wroteSinceLook = false;
    m_nothingToEvict = false;
    m_foldTried = false;
    m_freeTried = false;
  }
  const StorageFigures s = store.storage();
  if (bytesOverBudget(s, budget) > 0 && !m_nothingToEvict) return Job::MakeRoom;
  // Within the budget: the checks that came meanwhile took room that was free, and
  // counting them on would make the first step over the budget remove them all at once.
  m_checksSinceRoom = 0;
  if (s.freePages > 0 && !m_freeTried) return Job::FreePages;
  if (m_sweeping || m_sweepAsked || (m_nextSweep != Clock::time_point{} && now >= m_nextSweep)) return Job::Sweep;
  if (s.walBytes > walLimitFor(budget) && !m_foldTried) return Job::FoldLog;
  return Job::None;
}

bool WriterUpkeep::due(HistoryStore& store, Clock::time_point now, Clock::time_point& until) {
  if (next(store, now) != Job::None) return true;
  until = m_nextChoices;
  if (m_nextSweep != Clock::time_point{}) until = std::min(until, m_nextSweep);
  return false;
}

void WriterUpkeep::step(HistoryStore& store) {
  const auto started = Clock::now();
  const Job job = next(store, started);
  switch (job) {
    case Job::None:
      return;
    case Job::Adopt: {
      const AdoptionProgress p = store.adoptStep(m_adoptChecks);
      m_adoptDone = p.done;
      m_adoptTotal = p.total;
      if (!p.active) {
        m_adopting = false;
        m_sweepAsked = true;  // what was adopted is swept by the retention as the rest
      }
      adapt(m_adoptChecks, Clock::now() - started, 16, 1 << 20);
      break;
    }
    case Job::MakeRoom: {
      // At least as many as came since the last look, so that a flood of checks never outruns it.
      const int count =
          static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(m_evict, m_checksSinceRoom), 1 << 20));
      m_checksSinceRoom = 0;
      // Nothing left to remove: what is kept for ever fills the budget, and no step can change that.
      if (store.evictChecks(count) == 0) m_nothingToEvict = true;
      adapt(m_evict, Clock::now() - started, 16, 1 << 20);
      break;
    }
    case Job::FreePages: {
      const StorageFigures s = store.storage();
      // Every page a step moves goes through the log first: a step moves no more than the log
      // may hold (or 4 MB, whichever is more), so giving pages back keeps the file and its log
      // within twice the budget.
      const std::int64_t pageSize = std::max<std::int64_t>(1, s.pageSize);
      const int most = static_cast<int>(std::clamp<std::int64_t>(
          std::max<std::int64_t>(walLimitFor(m_budgetBytes.load()), 4 << 20) / pageSize, 16, 1 << 16));
      m_freeStep = std::min(m_freeStep, most);
      // Pages that would not go (a file made before it could give them back) are tried after the next write.
      if (store.freePages(m_freeStep) >= s.freePages) m_freeTried = true;
      adapt(m_freeStep, Clock::now() - started, 16, most);
      break;
    }
    case Job::Sweep: {
      // Asked again while a sweep goes on: another one follows it, from the oldest again.
      if (!m_sweeping) m_sweepAsked = false;
      m_sweeping = true;
      const int keep = m_keepDays.load();
      bool over = true;
      if (keep > 0) {
        const EpochMs before = toEpochMs(clockNow()) - static_cast<EpochMs>(keep) * 24 * 3600 * 1000;
        over = store.trimChecks(before, m_trimWindow).over;
        adapt(m_trimWindow, Clock::now() - started, 64, 1 << 20);
      }
      if (over) {
        m_sweeping = false;
        m_nextSweep = Clock::now() + kSweepEvery;
      }
      break;
    }
    case Job::FoldLog:
      store.checkpoint();
      // A log that would not fold (a reader still in it) waits for the next write to be tried again.
      m_foldTried = true;
      break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();

  if (took > m_longestStep.load()) m_longestStep = took;
  ++m_steps;
}

}  // namespace quorvane
