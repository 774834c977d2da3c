#pragma once

#include <functional>
#include <memory>
#include <type_traits>

namespace quorvane {

// Starts a detached worker thread; the caller keeps no handle. Once the program
// is ending (shutdown.h), or when no thread can be made, no worker starts and
// the result is false.
bool startWorker(std::function<void()> routine);

// Workers that have been started and not yet returned.
int runningWorkers();

// Frees a large value (a replaced list of a million rows) on a worker, so the
// window thread never waits for it; inline once the program is ending.
template <class T>
void freeOffThread(T&& value) {
  auto box = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
  if (!startWorker([box]() mutable { box.reset(); })) box.reset();
}

// A worker that has asked the process to end goes no further: it stops
// counting as running and blocks until the process is gone.
[[noreturn]] void parkThisWorker();

}  // namespace quorvane
