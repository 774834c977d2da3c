#pragma once

#include <chrono>

namespace quorvane {

// The end of the program as workers see it. Once the main window is gone no new
// worker starts, waits on workers end early and running fetches give up, so the
// process can end within a second or two and no worker outlives what it uses.
void requestShutdown();
bool shutdownRequested();
// A new main window begins (tests build many in one process).
void clearShutdown();

// Sleeps for the given time, or less when a shutdown is asked for meanwhile.
// False when the sleep was cut short.
bool sleepUnlessShutdown(std::chrono::microseconds time);

}  // namespace quorvane
