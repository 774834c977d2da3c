#pragma once

#include <chrono>
#include <cstdint>

namespace quorvane {

// Returns after the given number of microseconds. On the window thread the
// window keeps painting and answering meanwhile; elsewhere it sleeps.
void Wait_Pumping(std::int64_t microseconds);

// Worker routine: after the hint delay (10 s) puts "单个查询:" back into 标签_提示.
// Each hint starts its own; an earlier one is not cancelled.
void Hint_ResetLater();

// Puts a hint into 标签_提示 and starts Hint_ResetLater on a new worker.
void showHint(const char* hint);

// Test seam: the delay Hint_ResetLater waits.
void setHintDelayForTesting(std::chrono::microseconds delay);

}  // namespace quorvane
