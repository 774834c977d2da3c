#pragma once

#include <QObject>

#include "app/qt_scheduler.h"
#include "monitor/monitor_commands.h"
#include "monitor/worker_search.h"

namespace quorvane {

// The window's monitoring: the engine on the window thread's timers and the
// real search, installed for the cycle's handlers while the main window lives
// (it is the window's child).
class MonitorHost final : public QObject {
 public:
  explicit MonitorHost(QObject* window);
  ~MonitorHost() override;

 private:
  QtScheduler m_scheduler;
  WorkerSearch m_search;
  WindowMonitor m_monitor;
};

}  // namespace quorvane
