#include "monitor/monitor_commands.h"

#include "core/window_services.h"
#include "monitor/list_rows.h"
#include "monitor/pass_events.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

constexpr int kMinuteMs = 60'000;
WindowMonitor* g_monitor = nullptr;  // window thread only
bool g_resumeKept = false;

}  // namespace

WindowMonitor::WindowMonitor(Scheduler& time, TitleSearch& search) : m_engine(listRows(), search, time, *this) {}

WindowMonitor::~WindowMonitor() {
  m_engine.shutdown();
  if (g_monitor == this) g_monitor = nullptr;
}

void WindowMonitor::statusChanged(const MonitorStatus& status) {
  WindowServices& s = services();
  if (s.paneText(kMessagePane) != status.line) s.setPaneText(kMessagePane, status.line);
}

void WindowMonitor::told(const Event& event) { passEvents().notify(event); }

void WindowMonitor::countdownRunning(bool running) {
  services().setTimerPeriod(Ctl::时钟_监测间隔, running ? kMinuteMs : 0);
}

void WindowMonitor::passCounted(int pass) { services().setText(Ctl::标签_已查询次数, std::to_string(pass)); }

void WindowMonitor::rowStarted(int row) { services().listScrollTo(row); }

void WindowMonitor::holdChanged(std::optional<EpochMs> since) {
  keepSetting(Setting::HeldSince, keptText(since.value_or(0)));
}

void installWindowMonitor(WindowMonitor* monitor) { g_monitor = monitor; }

WindowMonitor* windowMonitor() { return g_monitor; }

void Monitor_IntervalChanged() {
  if (!g_monitor) return;
  WindowServices& s = services();
  const SettingEntry& entry = settingEntry(Setting::Interval);
  const long long v = textToInt(trimText(s.text(Ctl::编辑框_检索间隔)));
  if (!settingAllows(Setting::Interval, v)) {
    s.setText(Ctl::编辑框_检索间隔, keptText(entry.fallback));
    g_monitor->engine().setInterval(static_cast<int>(entry.fallback));
    keepSetting(Setting::Interval, keptText(entry.fallback));
    showHint(std::string(entry.refusal).c_str());
    return;
  }
  g_monitor->engine().setInterval(static_cast<int>(v));
  keepSetting(Setting::Interval, keptText(v));
}

void Monitor_CheckModeChanged() {
  if (!g_monitor) return;
  const bool all = services().isChecked(Ctl::单选框_查询全部);
  g_monitor->engine().setCheckAll(all);
  keepSetting(Setting::CheckAll, all ? "1" : "0");
}

void Monitor_Start() {
  if (!g_monitor) return;
  MonitorEngine& engine = g_monitor->engine();
  if (engine.figures().MonitorState == kRunning) {
    showHint("提示：当前正在进行监测哦~");
    return;
  }
  if (listRows().count() < 1) {
    services().messageBox("请导入宝贝全称", kMbExclamation, "提示");
    return;
  }
  // What was typed last counts, even if the edit was never finished.
  Monitor_IntervalChanged();
  engine.setCheckAll(services().isChecked(Ctl::单选框_查询全部));
  keepSetting(Setting::Monitoring, "1");
  engine.start();
}

void Monitor_Stop() {
  if (!g_monitor) return;
  keepSetting(Setting::Monitoring, "0");
  g_monitor->engine().stop();
}

void Monitor_Tick() {
  if (!g_monitor) return;
  g_monitor->engine().setCheckAll(services().isChecked(Ctl::单选框_查询全部));
  g_monitor->engine().minuteTick();
}

void Monitor_RunPass() {
  if (g_monitor) g_monitor->engine().runPass();
}

void monitorListReplaced() {
  if (g_monitor) g_monitor->engine().listReplaced();
}

void refreshStatusLine() {
  if (g_monitor) g_monitor->engine().listChanged();
}

bool monitorPassUnderWay() { return g_monitor && g_monitor->engine().passUnderWay(); }

const MonitorFigures& monitorFigures() {
  static const MonitorFigures none;
  return g_monitor ? g_monitor->engine().figures() : none;
}

void applyMonitorSettings(const MonitorSettings& settings) {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_检索间隔, std::to_string(settings.intervalMinutes));
  s.setChecked(Ctl::单选框_查询全部, settings.checkAll);
  s.setChecked(Ctl::单选框_只查未收录, !settings.checkAll);
  if (!settings.titleFolder.empty()) s.setDialogFolder(settings.titleFolder);
  g_resumeKept = settings.monitoring;
  listRows().setReference(settings.referenceItem);
  if (g_monitor) {
    g_monitor->engine().setInterval(settings.intervalMinutes);
    g_monitor->engine().setCheckAll(settings.checkAll);
    g_monitor->engine().restoreHold(settings.heldSince);
  }
}

void resumeMonitoringIfKept() {
  if (!g_resumeKept) return;
  g_resumeKept = false;
  if (monitorFigures().MonitorState != kRunning && listRows().count() > 0) Monitor_Start();
}

}  // namespace quorvane
