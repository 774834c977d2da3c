#include "cli/cli_loop.h"

#include <algorithm>

#include "core/clock.h"
#include "core/shutdown.h"

namespace quorvane {

// What other threads hand over; shared with every poster, so a late worker
// finds it after the loop is gone (and its routine is then never run).
struct CliLoop::Inbox {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> routines;
  bool open = true;
  bool stopAsked = false;
};

namespace {
// How often a waiting loop looks at the shutdown flag at least.
constexpr std::chrono::milliseconds kLookEvery{100};
}  // namespace

CliLoop::CliLoop() : m_inbox(std::make_shared<Inbox>()) {}

CliLoop::~CliLoop() {
  std::lock_guard lock(m_inbox->mutex);
  m_inbox->open = false;
  m_inbox->routines.clear();
}

std::chrono::system_clock::time_point CliLoop::wallNow() const { return clockNow(); }

Scheduler::TimerId CliLoop::runAt(Instant when, std::function<void()> routine) {
  const TimerId id = m_next++;
  const ShortenedClock::Wait wait = m_clock.realDelay(when);
  m_timers[id] = Timer{when,
                       std::chrono::steady_clock::now() + wait.real,
                       std::make_shared<std::function<void()>>(std::move(routine)),
                       {},
                       wait.shortened};
  return id;
}

void CliLoop::cancel(TimerId timer) { m_timers.erase(timer); }

Scheduler::Poster CliLoop::poster() {
  return [inbox = m_inbox](std::function<void()> routine) {
    {
      std::lock_guard lock(inbox->mutex);
      if (!inbox->open) return;
      inbox->routines.push_back(std::move(routine));
    }
    inbox->posted.notify_one();
  };
}

Scheduler::TimerId CliLoop::every(std::chrono::milliseconds period, std::function<void()> routine) {
  const TimerId id = runAt(now() + period, std::move(routine));
  m_timers[id].period = period;
  return id;
}

void CliLoop::stop() {
  {
    std::lock_guard lock(m_inbox->mutex);
    m_inbox->stopAsked = true;
  }
  m_inbox->posted.notify_one();
}

void CliLoop::run() {
  for (;;) {
    if (shutdownRequested()) return;
    // What workers handed over, in order.
    std::deque<std::function<void()>> routines;
    {
      std::lock_guard lock(m_inbox->mutex);
      if (m_inbox->stopAsked) return;
      routines.swap(m_inbox->routines);
    }
    for (auto& routine : routines) {
      if (shutdownRequested()) return;
      routine();
    }
    // The timers that are due, the earliest first.
    const auto realNow = std::chrono::steady_clock::now();
    auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                [](const auto& a, const auto& b) { return a.second.realWhen < b.second.realWhen; });
    if (due != m_timers.end() && due->second.realWhen <= realNow) {
      const TimerId id = due->first;
      Timer timer = due->second;
      m_timers.erase(due);
      m_clock.reached(timer.when, timer.shortened);
      if (timer.period.count() > 0) {
        // Back under its own id before it runs, so the routine can cancel it.
        const Instant next = now() + timer.period;
        const ShortenedClock::Wait wait = m_clock.realDelay(next);
        m_timers[id] =
            Timer{next, std::chrono::steady_clock::now() + wait.real, timer.routine, timer.period, wait.shortened};
      }
      (*timer.routine)();
      continue;
    }
    const auto wakeAt =
        due == m_timers.end() ? realNow + kLookEvery : std::min(realNow + kLookEvery, due->second.realWhen);
    std::unique_lock lock(m_inbox->mutex);
    m_inbox->posted.wait_until(lock, wakeAt, [&] { return !m_inbox->routines.empty() || m_inbox->stopAsked; });
  }
}

}  // namespace quorvane
