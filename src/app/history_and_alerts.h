#pragma once

#include <QPointer>
#include <QTimer>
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
// have begun reading its folder before (HistoryLink::startOpening). Every
// second it lets the alert center send the daily summary (with the figures of
// the list and the history) and puts what the center has to say in the status
// bar.
class HistoryAndAlerts : private SummarySource {
 public:
  HistoryAndAlerts(QtWindowServices& services, HistoryLink& history, const std::filesystem::path& folder);
  ~HistoryAndAlerts() override;
  HistoryAndAlerts(const HistoryAndAlerts&) = delete;
  HistoryAndAlerts& operator=(const HistoryAndAlerts&) = delete;

  // Nothing more is told, and the history is written to its end and closed.
  void close();

 private:
  SummaryFigures summaryFigures(std::chrono::system_clock::time_point now) override;
  void tickAlerts();

  HistoryLink& m_history;
  TrayNotifier m_tray;
  DropAlerts m_drops;
  AlertCenter m_alerts;
  QPointer<AlertsTab> m_alertsTab;
  QTimer m_tick;
  int m_troubleTicks = 0;  // seconds the outbox has been in trouble
};

}  // namespace quorvane
