#pragma once

#include <QPointer>
#include <filesystem>

#include "alerts/alert_center.h"
#include "app/drop_alerts.h"
#include "app/tray_notifier.h"

namespace quorvane {

class AlertsTab;
class HistoryLink;
class QtWindowServices;

// What a main window keeps and tells beyond itself: its history (the list back
// on screen, every change journaled), the tray's balloons with their switch
// and their click, and the alert channels of alerts.ini with their tab. Made once the window is built; the history may
// have begun reading its folder before (HistoryLink::startOpening).
class HistoryAndAlerts {
 public:
  HistoryAndAlerts(QtWindowServices& services, HistoryLink& history, const std::filesystem::path& folder);
  ~HistoryAndAlerts();
  HistoryAndAlerts(const HistoryAndAlerts&) = delete;
  HistoryAndAlerts& operator=(const HistoryAndAlerts&) = delete;

  // Nothing more is told, and the history is written to its end and closed.
  void close();

 private:
  HistoryLink& m_history;
  TrayNotifier m_tray;
  DropAlerts m_drops;
  ReadAlertSettings m_readAlerts;  // as alerts.ini was at start
  AlertCenter m_alerts;
  QPointer<AlertsTab> m_alertsTab;
};

}  // namespace quorvane
