#include "app/history_and_alerts.h"

#include "app/history_link.h"
#include "app/qt_window_services.h"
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
    : m_history(opened(history, folder)), m_tray(services.trayIcon()), m_drops(m_tray, m_history) {
  passEvents().addNotifier(&m_tray);
}

HistoryAndAlerts::~HistoryAndAlerts() { close(); }

void HistoryAndAlerts::close() {
  passEvents().removeNotifier(&m_tray);
  if (historyLink() == &m_history) installHistoryLink(nullptr);
  m_history.close();
}

}  // namespace quorvane
