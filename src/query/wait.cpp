#include "query/wait.h"

#include <mutex>

#include "core/window_services.h"

namespace quorvane {
namespace {
std::mutex g_hookMutex;
std::function<std::int64_t(std::int64_t)> g_waitHook;
}  // namespace

void Wait_Pumping(std::int64_t microseconds) {
  if (microseconds < 0) microseconds = 0;
  {
    std::lock_guard lock(g_hookMutex);
    if (g_waitHook) microseconds = g_waitHook(microseconds);
  }
  if (shutdownRequested()) return;
  services().waitPumping(microseconds);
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
