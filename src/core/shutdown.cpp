#include "core/shutdown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorvane {
namespace {

struct ShutdownState {
  std::atomic<bool> requested{false};
  std::mutex mutex;
  std::condition_variable changed;
};

ShutdownState& state() {
  static ShutdownState s;
  return s;
}

}  // namespace

void requestShutdown() {
  ShutdownState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.requested.store(true);
  }
  s.changed.notify_all();
}

bool shutdownRequested() { return state().requested.load(); }

void clearShutdown() {
  std::lock_guard lock(state().mutex);
  state().requested.store(false);
}

bool sleepUnlessShutdown(std::chrono::microseconds time) {
  ShutdownState& s = state();
  std::unique_lock lock(s.mutex);
  return !s.changed.wait_for(lock, time, [&] { return s.requested.load(); });
}

}  // namespace quorvane
