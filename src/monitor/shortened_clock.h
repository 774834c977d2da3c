#pragma once

#include <algorithm>
#include <chrono>

#include "monitor/monitor_seams.h"
#include "query/wait.h"

namespace quorvane {

// The time a real scheduler gives the engine: the steady clock, moved on by
// whatever a test build shortens (the wait hook, query/wait.h), so that the
// moment the engine asked for has always come when its routine runs, and the
// engine's pace holds in a test that runs minutes as seconds.
class ShortenedClock {
 public:
  Scheduler::Instant now() const { return std::chrono::steady_clock::now() + m_skew; }
  // How long to really wait for `when`.
  std::chrono::microseconds realDelay(Scheduler::Instant when) const {
    const auto asked = std::chrono::duration_cast<std::chrono::microseconds>(when - now()).count();
    return std::chrono::microseconds(shortenedWait(std::max<std::int64_t>(asked, 0)));
  }
  // A wait for `when` is over: the clock has reached it.
  void reached(Scheduler::Instant when) {
    const Scheduler::Instant n = now();
    if (n < when) m_skew += when - n;
  }

 private:
  std::chrono::steady_clock::duration m_skew{};
};

}  // namespace quorvane
