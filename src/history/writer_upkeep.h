#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "history/history_adoption.h"
#include "history/history_types.h"

namespace quorvane {

class HistoryStore;

// What the writer does between its writes to keep the file in shape, one
// short step at a time (each aimed well under 50 ms; its size halves or
// doubles to stay near the aim), in this order of need: adopt what an earlier
// file or a restored backup still holds; keep the file and its log within the
// size budget (the oldest single checks go first, then their pages are given
// back); remove single checks older than the retention in days; give free
// pages back; fold a long log into the file.
// Used on the writer's thread only; the figures are read from any thread.
class WriterUpkeep {
 public:
  using Clock = std::chrono::steady_clock;

  // The choices as the file keeps them: read at the start and again now and then, so a change made
  // by another program (the command line's settings) is taken up as well.
  void readChoices(HistoryStore& store);
  void setKeepDays(int days);
  // The retention was given again (even unchanged): a sweep from the oldest follows.
  void askSweep() { m_sweepAsked = true; }
  void setBudgetMb(long long megabytes);
  // Something was written (so many single checks): the budget is looked at again.
  void wrote(int checks) {
    m_wroteSinceLook = true;
    m_checksSinceRoom += checks;
  }

  // Whether a step is due now; else until when nothing is (Clock::time_point::max() for never).
  bool due(HistoryStore& store, Clock::time_point now, Clock::time_point& until);
  void step(HistoryStore& store);

  AdoptionProgress adoption() const;
  std::int64_t longestStep() const { return m_longestStep.load(); }  // microseconds
  std::int64_t steps() const { return m_steps.load(); }
  std::int64_t budgetBytes() const { return m_budgetBytes.load(); }

 private:
  enum class Job { None, Adopt, MakeRoom, Sweep, FreePages, FoldLog };
  Job next(HistoryStore& store, Clock::time_point now);

  std::atomic<int> m_keepDays{30};
  std::atomic<std::int64_t> m_budgetBytes{64LL << 20};
  bool m_budgetChanged = true;
  bool m_wroteSinceLook = true;
  std::int64_t m_checksSinceRoom = 0;
  bool m_nothingToEvict = false;  // over the budget with no single check left: what is kept for ever fills it
  bool m_foldTried = false;       // a log that would not fold is tried again after the next write
  bool m_freeTried = false;       // so are free pages that would not go
  bool m_sweeping = false, m_sweepAsked = true;
  Clock::time_point m_nextSweep{}, m_nextLook{}, m_nextChoices{};
  int m_adoptChecks = 2000, m_trimWindow = 2000, m_evict = 500, m_freeStep = 256;
  std::atomic<std::int64_t> m_adoptDone{0}, m_adoptTotal{0};
  std::atomic<bool> m_adopting{false};
  std::atomic<std::int64_t> m_longestStep{0}, m_steps{0};
};

}  // namespace quorvane
