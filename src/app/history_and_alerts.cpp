#include "app/history_and_alerts.h"

#include "app/alerts_tab.h"
#include "app/history_link.h"
#include "app/layout_window.h"
#include "app/qt_window_services.h"
#include "history/history_open.h"
#include "monitor/pass_events.h"

namespace quorvane {
namespace {

// The history is open before the balloons' switch is read from it.
HistoryLink& opened(HistoryLink& history, const std::filesystem::path& folder) {
  installHistoryLink(&history);
  history.open(folder);
  return history;
}

}  // namespace

HistoryAndAlerts::HistoryAndAlerts(QtWindowServices& services, HistoryLink& history,
                                   const std::filesystem::path& folder)
    : m_history(opened(history, folder)),
      m_tray(services.trayIcon()),
      m_drops(m_tray, m_history),
      m_readAlerts(loadAlertSettings(alertsIniPath())),
      m_alerts(folder / kHistoryFileName, m_readAlerts.settings) {
  passEvents().addNotifier(&m_tray);
  passEvents().addNotifier(&m_alerts);
  if (LayoutWindow* window = services.mainWindow()) {
    m_alertsTab = new AlertsTab(*window, m_alerts, alertsIniPath(), m_readAlerts.problems);
  }
}

HistoryAndAlerts::~HistoryAndAlerts() { close(); }

void HistoryAndAlerts::close() {
  passEvents().removeNotifier(&m_tray);
  passEvents().removeNotifier(&m_alerts);
  delete m_alertsTab.data();
  if (historyLink() == &m_history) installHistoryLink(nullptr);
  m_history.close();
}

}  // namespace quorvane
