/*
 * Returns the system time, or the result of a function installed for tests, with a mutex guarding
 * that function across threads.
 */
#include "core/clock.h"

#include <mutex>

namespace quorvane {
namespace {
std::mutex g_mutex;
std::function<std::chrono::system_clock::time_point()> g_now;
}  // namespace

std::chrono::system_clock::time_point clockNow() {
  std::lock_guard lock(g_mutex);
  return g_now ? g_now() : std::chrono::system_clock::now();
}

// An empty function restores the system clock.
void setClockForTesting(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(g_mutex);
  g_now = std::move(now);
}

}  // namespace quorvane
