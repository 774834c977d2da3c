#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

enum MonitorStateValue { kNeverStarted = 0, kRunning = 1, kStopped = 2 };

// The cycle's figures. Written on the window thread, except the row counts,
// which the row checks add to.
struct MonitorFigures {
  std::atomic<int> MonitorState{kNeverStarted};
  std::atomic<int> IntervalMinutes{0};
  std::atomic<int> ElapsedMinutes{0};
  std::atomic<int> PassCount{0};
  std::atomic<int> NotIndexedCount{0};
  std::atomic<int> FailedCount{0};
};

MonitorFigures& monitorFigures();
void resetMonitorFigures();  // back to the start-up figures

// Commands and timer of the monitoring cycle, on the window thread.
void Monitor_IntervalChanged();
void Monitor_Start();
void Monitor_Stop();
void Monitor_Tick();
void Monitor_RunPass();
// One row's check on a worker: title k (from 1) of the list generation the pass saw.
void Monitor_CheckRow(int k, std::uint64_t generation);

// Test seam: the wait between two row checks of a pass (one second).
void setRowSpacingForTesting(std::chrono::microseconds spacing);

// Row checks fetching at once are bounded; rows still start in order, one a second.
inline constexpr int kMaxFetchesAtOnce = 8;

}  // namespace quorvane
