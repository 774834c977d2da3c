#pragma once

#include <optional>

#include "core/notifier.h"
#include "history/history_types.h"
#include "monitor/monitor_status.h"

namespace quorvane {

// What the monitor engine tells the program that drives it. Rows tell their own
// changes through the list's view (list_rows.h); everything else comes here,
// on the engine's thread.
class MonitorObserver {
 public:
  virtual ~MonitorObserver() = default;
  // The status line or a figure behind it changed.
  virtual void statusChanged(const MonitorStatus& status) = 0;
  // What the owner is told: warnings at once, a pass's finds once it has ended.
  virtual void told(const Event& event) = 0;
  // The minute countdown between two passes runs (true) or stops.
  virtual void countdownRunning(bool running) = 0;
  // The pass count changed (a pass starts).
  virtual void passCounted(int pass) {}
  // A row's check starts (the window keeps it in view).
  virtual void rowStarted(int row) {}
  // The search stopped (since) or started again (nothing) to be trusted: a
  // restart keeps it, so an outage across restarts is one incident.
  virtual void holdChanged(std::optional<EpochMs> since) {}
};

}  // namespace quorvane
