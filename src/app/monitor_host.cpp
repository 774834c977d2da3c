#include "app/monitor_host.h"

namespace quorvane {

MonitorHost::MonitorHost(QObject* window) : QObject(window), m_search(m_scheduler), m_monitor(m_scheduler, m_search) {
  setObjectName(QStringLiteral("monitorHost"));
  installWindowMonitor(&m_monitor);
}

MonitorHost::~MonitorHost() { installWindowMonitor(nullptr); }

}  // namespace quorvane
