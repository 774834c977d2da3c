#pragma once

#include <optional>
#include <string>

#include "monitor/monitor_engine.h"
#include "monitor/monitor_settings.h"

namespace quorvane {

// The monitoring cycle in the window: the buttons, the interval box, the radio
// buttons and the timer 时钟_监测间隔 drive the engine (monitor_engine.h), and
// what the engine tells is written into the window's controls: the status bar's
// message pane, 标签_已查询次数, the timer, the list's scroll position. Its
// events go to the window's notifiers (passEvents()). Window thread only.
class WindowMonitor final : public MonitorObserver {
 public:
  WindowMonitor(Scheduler& time, TitleSearch& search);
  ~WindowMonitor() override;
  WindowMonitor(const WindowMonitor&) = delete;
  WindowMonitor& operator=(const WindowMonitor&) = delete;

  MonitorEngine& engine() { return m_engine; }

  void statusChanged(const MonitorStatus& status) override;
  void told(const Event& event) override;
  void countdownRunning(bool running) override;
  void passCounted(int pass) override;
  void rowStarted(int row) override;
  void holdChanged(std::optional<EpochMs> since) override;

 private:
  MonitorEngine m_engine;
};

// The window's monitor while the main window lives (nullptr before and after).
void installWindowMonitor(WindowMonitor* monitor);
WindowMonitor* windowMonitor();

// The handlers of the cycle's controls, on the window thread. The interval box
// is checked when its edit is finished (Enter, focus leaving the box) and by
// Start, never keystroke by keystroke.
void Monitor_IntervalChanged();
// 查询全部 or 只查未收录 was chosen.
void Monitor_CheckModeChanged();
void Monitor_Start();
void Monitor_Stop();
void Monitor_Tick();
void Monitor_RunPass();

// The list was replaced (an import): a pass under way ends and, while
// monitoring is on, a pass over the new list starts from row 1.
void monitorListReplaced();
// The list changed under the status line (an add, a removal, a restore).
void refreshStatusLine();
// A pass is walking the rows or checks it started are not back yet.
bool monitorPassUnderWay();
// The cycle's figures (all zero while no window monitor is installed).
const MonitorFigures& monitorFigures();

// The kept settings in the window (the interval box, the radio buttons, the
// file dialog's folder, the 参照宝贝 of the list, a hold an earlier run left),
// remembering whether monitoring is to resume. The list is restored first.
void applyMonitorSettings(const MonitorSettings& settings);
// Once the parameters allow work: monitoring that was on when the program last
// ended starts again, from row 1. Only the first call after the settings were
// applied can start it.
void resumeMonitoringIfKept();

}  // namespace quorvane
