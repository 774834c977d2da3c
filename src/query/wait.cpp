#include "query/wait.h"

#include <mutex>

#include "core/window_services.h"

namespace quorvane {
namespace {
std::mutex g_hookMutex;
std::function<std::int64_t(std::int64_t)> g_waitHook;
}  // namespace

std::int64_t shortenedWait(std::int64_t requested) {
  if (requested < 0) requested = 0;
  std::lock_guard lock(g_hookMutex);
  return g_waitHook ? g_waitHook(requested) : requested;
}

void Wait_Pumping(std::int64_t microseconds) {
  microseconds = shortenedWait(microseconds);
  if (shutdownRequested()) return;
  services().waitPumping(microseconds);
}

bool Wait_PumpingWhile(std::int64_t microseconds, const std::function<bool()>& keepWaiting) {
  microseconds = shortenedWait(microseconds);
  constexpr std::int64_t kLookEvery = 50'000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    if (shutdownRequested() || !keepWaiting()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    services().waitPumping(std::min(left.count(), kLookEvery));
  }
}

void Hint_ResetLater() {
  Wait_Pumping(kHintMicroseconds);
  services().setText(Ctl::标签_提示, "单个查询:");
}

void showHint(const char* hint) {
  services().setText(Ctl::标签_提示, hint);
  startWorker(Hint_ResetLater);
}

void setWaitHookForTesting(std::function<std::int64_t(std::int64_t)> hook) {
  std::lock_guard lock(g_hookMutex);
  g_waitHook = std::move(hook);
}

}  // namespace quorvane
