#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/shutdown.h"
#include "core/workers.h"

namespace quorvane {

// Returns after the given number of microseconds. On the window thread the
// window keeps painting and answering meanwhile; elsewhere it sleeps. Once the
// program is ending it returns at once.
void Wait_Pumping(std::int64_t microseconds);

// As Wait_Pumping, but returns false at once (looking every 50 ms) when
// keepWaiting no longer holds or the program is ending; true after the whole
// wait. The wait hook sees the whole wait asked for.
bool Wait_PumpingWhile(std::int64_t microseconds, const std::function<bool()>& keepWaiting);

// Worker routine: after the hint delay (10 s) puts "单个查询:" back into 标签_提示.
// Each hint starts its own; an earlier one is not cancelled.
void Hint_ResetLater();

// Puts a hint into 标签_提示 and starts Hint_ResetLater on a new worker.
void showHint(const char* hint);

// How long a hint stays before "单个查询:" comes back.
inline constexpr std::int64_t kHintMicroseconds = 10'000'000;

// Test seam: a hook that sees every wait asked of Wait_Pumping and gives the
// time actually waited (tests shorten the program's waits here).
void setWaitHookForTesting(std::function<std::int64_t(std::int64_t requested)> hook);
// How long a wait of that many microseconds really lasts (the hook's answer; the request itself without one).
std::int64_t shortenedWait(std::int64_t requested);

// Runs job on a worker while the calling thread keeps the window painting and
// answering; whileWaiting runs between two looks (a progress display). Nothing
// when no worker could start or the program began to end meanwhile: the job
// then finishes on its own, against what it owns.
template <class R>
std::optional<R> runPumping(std::function<R()> job, const std::function<void()>& whileWaiting = {}) {
  struct Shared {
    std::optional<R> result;
    std::atomic<bool> done{false};
  };
  auto shared = std::make_shared<Shared>();
  const bool started = startWorker([shared, job = std::move(job)] {
    shared->result.emplace(job());
    shared->done.store(true, std::memory_order_release);
  });
  if (!started) return std::nullopt;
  while (!shared->done.load(std::memory_order_acquire)) {
    if (shutdownRequested()) return std::nullopt;
    const auto before = std::chrono::steady_clock::now();
    Wait_Pumping(5'000);
    // A wait cut short (an event loop on its way out) must not spin.
    if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(1))
      sleepUnlessShutdown(std::chrono::milliseconds(1));
    if (whileWaiting) whileWaiting();
  }
  return std::move(shared->result);
}

}  // namespace quorvane
