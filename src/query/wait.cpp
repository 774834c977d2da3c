#include "query/wait.h"

#include <atomic>

#include "core/window_services.h"
#include "core/workers.h"

namespace quorvane {
namespace {
std::atomic<std::int64_t> g_hintDelayMicroseconds{10'000'000};
}

void Wait_Pumping(std::int64_t microseconds) { services().waitPumping(microseconds < 0 ? 0 : microseconds); }

void Hint_ResetLater() {
  Wait_Pumping(g_hintDelayMicroseconds.load());
  services().setText(Ctl::标签_提示, "单个查询:");
}

void showHint(const char* hint) {
  services().setText(Ctl::标签_提示, hint);
  startWorker(Hint_ResetLater);
}

void setHintDelayForTesting(std::chrono::microseconds delay) { g_hintDelayMicroseconds = delay.count(); }

}  // namespace quorvane
