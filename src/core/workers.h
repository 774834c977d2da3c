#pragma once

#include <chrono>
#include <functional>

namespace quorvane {

// Starts a detached worker thread; the caller keeps no handle.
void startWorker(std::function<void()> routine);

// Workers that have been started and not yet returned.
int runningWorkers();

}  // namespace quorvane
