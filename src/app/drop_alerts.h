#pragma once

namespace quorvane {

class HistoryLink;
class TrayNotifier;

// The drop balloons: the list menu's "掉收录提醒" switch (kept in the history's
// settings) and the balloon's click, which brings the window back with the
// dropped row selected.
class DropAlerts {
 public:
  DropAlerts(TrayNotifier& tray, HistoryLink& history);
  ~DropAlerts();
  DropAlerts(const DropAlerts&) = delete;
  DropAlerts& operator=(const DropAlerts&) = delete;

  bool on() const;
  void setOn(bool on);

 private:
  TrayNotifier& m_tray;
  HistoryLink& m_history;
};

// The program's drop alerts, or nullptr (a window built without them).
DropAlerts* dropAlerts();

}  // namespace quorvane
