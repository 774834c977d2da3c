#include "core/workers.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/shutdown.h"

namespace quorvane {
namespace {
std::atomic<int> g_running{0};
thread_local bool t_isWorker = false;
}  // namespace

bool startWorker(std::function<void()> routine) {
  if (shutdownRequested()) return false;
  g_running.fetch_add(1);
  try {
    std::thread([routine = std::move(routine)] {
      t_isWorker = true;
      routine();
      g_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread can be made now (a limit of the process or the system): the
    // caller goes on without it rather than the program ending.
    g_running.fetch_sub(1);
    return false;
  }
  return true;
}

int runningWorkers() { return g_running.load(); }

void parkThisWorker() {
  if (t_isWorker) g_running.fetch_sub(1);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace quorvane
