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
  struct Wait {
    std::chrono::microseconds real;  // how long to really wait
    bool shortened = false;          // a test build asked for less
  };
  // How long to really wait for `when`.
  Wait realDelay(Scheduler::Instant when) const {
    const auto asked =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(when - now()).count(), 0);
    const std::int64_t real = shortenedWait(asked);
    return {std::chrono::microseconds(real), real < asked};
  }
  // A shortened wait for `when` is over: the clock has reached it. (An
  // ordinary one that ended early moves nothing: the engine looks again.)
  void reached(Scheduler::Instant when, bool shortened) {
    if (!shortened) return;
    const Scheduler::Instant n = now();
    if (n < when) m_skew += when - n;
  }

 private:
  std::chrono::steady_clock::duration m_skew{};
};

}  // namespace quorvane
