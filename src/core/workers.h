#pragma once

#include <functional>

namespace quorvane {

// Starts a detached worker thread; the caller keeps no handle. Once the program
// is ending (shutdown.h) no worker starts and the result is false.
bool startWorker(std::function<void()> routine);

// Workers that have been started and not yet returned.
int runningWorkers();

// A worker that has asked the process to end goes no further: it stops
// counting as running and blocks until the process is gone.
[[noreturn]] void parkThisWorker();

}  // namespace quorvane
