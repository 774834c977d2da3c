#include "app/drop_alerts.h"

#include "app/history_link.h"
#include "app/main_window.h"
#include "app/tray_notifier.h"
#include "core/window_services.h"
#include "monitor/list_rows.h"

namespace quorvane {
namespace {
DropAlerts* g_alerts = nullptr;  // window thread only
}

DropAlerts::DropAlerts(TrayNotifier& tray, HistoryLink& history) : m_tray(tray), m_history(history) {
  m_tray.setEnabled(m_history.dropAlertsOn());
  m_tray.onClicked([](const Event& event) {
    bringMainWindowForward();
    if (event.items.empty()) return;
    const EventItem& first = event.items.front();
    const int row = listRows().findRow(first.title, first.row);
    if (row >= 0) services().listSelectRow(row);
  });
  g_alerts = this;
}

DropAlerts::~DropAlerts() {
  if (g_alerts == this) g_alerts = nullptr;
  m_tray.onClicked({});
}

bool DropAlerts::on() const { return m_tray.enabled(); }

void DropAlerts::setOn(bool on) {
  if (on == m_tray.enabled()) return;
  m_tray.setEnabled(on);
  m_history.setDropAlertsOn(on);
}

DropAlerts* dropAlerts() { return g_alerts; }

}  // namespace quorvane
