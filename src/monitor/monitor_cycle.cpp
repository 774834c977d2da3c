#include "monitor/monitor_cycle.h"

#include <semaphore>

#include "core/clock.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

constexpr int kMinuteMs = 60'000;
std::atomic<std::int64_t> g_rowSpacingMicroseconds{1'000'000};

std::counting_semaphore<kMaxFetchesAtOnce>& fetchSlots() {
  static std::counting_semaphore<kMaxFetchesAtOnce> slots(kMaxFetchesAtOnce);
  return slots;
}

void showPassCount() { services().setText(Ctl::标签_已查询次数, std::to_string(monitorFigures().PassCount.load())); }

int intervalFromBox() { return static_cast<int>(textToInt(trimText(services().text(Ctl::编辑框_检索间隔)))); }

std::string currentStatusLine(int minutes) {
  const MonitorFigures& f = monitorFigures();
  return Monitor_StatusLine(TitleCount(), f.NotIndexedCount.load(), minutes, f.FailedCount.load());
}

}  // namespace

void setRowSpacingForTesting(std::chrono::microseconds spacing) { g_rowSpacingMicroseconds = spacing.count(); }

MonitorFigures& monitorFigures() {
  static MonitorFigures figures;
  return figures;
}

void resetMonitorFigures() {
  MonitorFigures& f = monitorFigures();
  f.MonitorState = kNeverStarted;
  f.IntervalMinutes = 0;
  f.ElapsedMinutes = 0;
  f.PassCount = 0;
  f.NotIndexedCount = 0;
  f.FailedCount = 0;
}

void Monitor_IntervalChanged() {
  const long long v = textToInt(trimText(services().text(Ctl::编辑框_检索间隔)));
  if (v < 5 || v > 600) {
    services().setText(Ctl::编辑框_检索间隔, "10");  // runs this check again, which stores 10
    showHint("注意：自动查询间隔不能＜5分钟、不能＞600分钟！");
    return;
  }
  monitorFigures().IntervalMinutes = static_cast<int>(v);
}

void Monitor_Start() {
  MonitorFigures& f = monitorFigures();
  if (f.MonitorState == kRunning) {
    showHint("提示：当前正在进行监测哦~");
    return;
  }
  if (TitleCount() < 1) {
    services().messageBox("请导入宝贝全称", kMbExclamation, "提示");
    return;
  }
  f.MonitorState = kRunning;
  f.IntervalMinutes = intervalFromBox();
  ++f.PassCount;
  showPassCount();
  Monitor_RunPass();
}

void Monitor_Stop() {
  MonitorFigures& f = monitorFigures();
  f.MonitorState = kStopped;
  services().setTimerPeriod(Ctl::时钟_监测间隔, 0);
  f.ElapsedMinutes = 0;
  services().setPaneText(kMessagePane, " 已停止监测！");
}

void Monitor_Tick() {
  MonitorFigures& f = monitorFigures();
  const int elapsed = ++f.ElapsedMinutes;
  services().setPaneText(kMessagePane, currentStatusLine(f.IntervalMinutes - elapsed));
  if (elapsed < f.IntervalMinutes) return;
  f.ElapsedMinutes = 0;
  services().setTimerPeriod(Ctl::时钟_监测间隔, 0);
  ++f.PassCount;
  showPassCount();
  Monitor_RunPass();
}

void Monitor_RunPass() {
  WindowServices& s = services();
  MonitorFigures& f = monitorFigures();
  f.NotIndexedCount = 0;
  f.FailedCount = 0;
  const int n = TitleCount();
  for (int k = 1; k <= n; ++k) {
    if (f.MonitorState != kRunning) {
      s.setPaneText(kMessagePane, " 已停止监测！");
      return;
    }
    s.setPaneText(kMessagePane, " 正在查询宝贝收录情况...");
    // An import during the pass may have shortened the list: its rows end here.
    if (k > TitleCount()) break;
    s.listScrollTo(k - 1);
    const bool checkAll = s.isChecked(Ctl::单选框_查询全部);
    if (checkAll || s.listCell(k - 1, kColumnState) != "已收录") {
      s.listSetCell(k - 1, kColumnState, "正在查询");
      const std::uint64_t generation = titleList().generation();
      startWorker([k, generation] { Monitor_CheckRow(k, generation); });
      Wait_Pumping(g_rowSpacingMicroseconds.load());
    }
    s.pump();
  }
  s.setPaneText(kMessagePane, currentStatusLine(f.IntervalMinutes));
  s.setTimerPeriod(Ctl::时钟_监测间隔, kMinuteMs);
}

void Monitor_CheckRow(int k, std::uint64_t generation) {
  const std::optional<std::string> title = titleList().at(k, generation);
  if (!title) return;  // the list was replaced or shortened: nothing to write
  fetchSlots().acquire();
  const SearchOutcome outcome = searchTitle(*title);
  fetchSlots().release();

  // Applied in one piece on the window thread, so no import can slip between
  // the generation test and the writes.
  services().invoke([&] {
    if (titleList().generation() != generation) return;
    WindowServices& s = services();
    const int row = k - 1;
    MonitorFigures& f = monitorFigures();
    switch (outcome.verdict) {
      case Verdict::NotIndexed:
        ++f.NotIndexedCount;
        s.listSetCell(row, kColumnState, "未收录");
        s.listSetCell(row, kColumnCount, "0");
        Cell_SetColour(row, kColumnState, kColourBlack, kColourRed);
        break;
      case Verdict::Indexed:
        s.listSetCell(row, kColumnState, "已收录");
        s.listSetCell(row, kColumnCount, outcome.countText);
        Cell_SetColour(row, kColumnState, kColourBlack, kColourGreen);
        s.listSetCell(row, kColumnTime, Text_DateTime(clockNow()));
        break;
      case Verdict::Failed:
        ++f.FailedCount;
        s.listSetCell(row, kColumnState, "查询失败");
        Cell_SetColour(row, kColumnState, kColourBlack, kColourYellow);
        break;
    }
  });
}

}  // namespace quorvane
