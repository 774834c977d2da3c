#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "monitor/monitor_seams.h"
#include "monitor/shortened_clock.h"

namespace quorvane {

// The command line's one thread of work: what workers hand back and what is
// due runs here, in order, until the program is asked to end. It is the
// monitor engine's scheduler; its waits are shortened with the wait hook in
// test builds (minutes run as seconds), its clock moved on alike.
class CliLoop final : public Scheduler {
 public:
  CliLoop();
  ~CliLoop() override;
  CliLoop(const CliLoop&) = delete;
  CliLoop& operator=(const CliLoop&) = delete;

  Instant now() const override { return m_clock.now(); }
  std::chrono::system_clock::time_point wallNow() const override;
  TimerId runAt(Instant when, std::function<void()> routine) override;
  void cancel(TimerId timer) override;
  Poster poster() override;

  // Runs the routine every period (the first time one period from now) until cancelled.
  TimerId every(std::chrono::milliseconds period, std::function<void()> routine);
  // Runs until the program is asked to end (core/shutdown.h) or stop() is called.
  void run();
  // Ends run() (from any thread).
  void stop();

 private:
  struct Inbox;
  struct Timer {
    Instant when;
    std::chrono::steady_clock::time_point realWhen;
    std::shared_ptr<std::function<void()>> routine;
    std::chrono::milliseconds period{0};  // 0: once
    bool shortened = false;               // a test build shortened its wait
  };

  ShortenedClock m_clock;
  std::shared_ptr<Inbox> m_inbox;
  std::map<TimerId, Timer> m_timers;
  TimerId m_next = 1;
};

}  // namespace quorvane
