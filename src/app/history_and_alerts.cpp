#include "app/history_and_alerts.h"

#include <cstdio>

#include "alerts/day_summary.h"
#include "app/alerts_tab.h"
#include "app/history_link.h"
#include "app/layout_window.h"
#include "app/qt_window_services.h"
#include "core/clock.h"
#include "core/window_services.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "monitor/list_rows.h"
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
      m_alerts(folder / kHistoryFileName, alertsIniPath()) {
  passEvents().addNotifier(&m_tray);
  passEvents().addNotifier(&m_alerts);
  if (LayoutWindow* window = services.mainWindow()) m_alertsTab = new AlertsTab(*window, m_alerts);
  QObject::connect(&m_tick, &QTimer::timeout, [this] { tickAlerts(); });
  m_tick.start(1000);
}

HistoryAndAlerts::~HistoryAndAlerts() { close(); }

void HistoryAndAlerts::close() {
  m_tick.stop();
  passEvents().removeNotifier(&m_tray);
  passEvents().removeNotifier(&m_alerts);
  // Whatever was queued is stored for the next start; a loss has nobody left to read it but the terminal.
  if (const std::string lost = m_alerts.close(); !lost.empty()) std::fprintf(stderr, "%s\n", lost.c_str());
  delete m_alertsTab.data();
  if (historyLink() == &m_history) installHistoryLink(nullptr);
  m_history.close();
}

SummaryFigures HistoryAndAlerts::summaryFigures(std::chrono::system_clock::time_point now) {
  return daySummary(listRows(), m_history.listDays(localDay(toEpochMs(now))), now);
}

void HistoryAndAlerts::tickAlerts() {
  m_alerts.tick(clockNow(), *this);
  // The latest line is what the status bar shows; alerts that cannot be
  // stored are told again every minute while that lasts (the tab keeps it in view).
  const std::vector<std::string> lines = m_alerts.takeLog();
  const OutboxTrouble trouble = m_alerts.outboxTrouble();
  m_troubleTicks = trouble.troubled() ? m_troubleTicks + 1 : 0;
  if (!lines.empty()) {
    services().setPaneText(kMessagePane, " " + lines.back());
  } else if (m_troubleTicks % 60 == 0 && trouble.troubled()) {
    services().setPaneText(kMessagePane, " " + outboxTroubleText(trouble));
  }
}

}  // namespace quorvane
