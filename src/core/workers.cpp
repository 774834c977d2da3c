#include "core/workers.h"

#include <atomic>
#include <thread>

namespace quorvane {
namespace {
std::atomic<int> g_running{0};
}

void startWorker(std::function<void()> routine) {
  g_running.fetch_add(1);
  std::thread([routine = std::move(routine)] {
    routine();
    g_running.fetch_sub(1);
  }).detach();
}

int runningWorkers() { return g_running.load(); }

}  // namespace quorvane
