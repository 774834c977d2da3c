#include "monitor/monitor_cycle.h"

#include <semaphore>

#include "core/clock.h"
#include "core/shutdown.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/list_journal.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

constexpr int kMinuteMs = 60'000;
std::atomic<std::int64_t> g_rowSpacingMicroseconds{1'000'000};

// Window thread only: a pass is walking the rows (in a nested wait further down
// the stack), and whether it is to start over from row 1.
bool g_passRunning = false;
bool g_passRestart = false;

std::counting_semaphore<kMaxFetchesAtOnce>& fetchSlots() {
  static std::counting_semaphore<kMaxFetchesAtOnce> slots(kMaxFetchesAtOnce);
  return slots;
}

void showPassCount() { services().setText(Ctl::标签_已查询次数, std::to_string(monitorFigures().PassCount.load())); }

void showStatusLine(int minutes) {
  services().setPaneText(kMessagePane, Monitor_StatusLine(rowStates().counts(), minutes));
}

void startPass() {
  ++monitorFigures().PassCount;
  showPassCount();
  Monitor_RunPass();
}

// One row's outcome, written in one piece on the window thread.
void applyRowOutcome(int row, const SearchOutcome& outcome) {
  WindowServices& s = services();
  switch (outcome.verdict) {
    case Verdict::NotIndexed:
      rowStates().set(row, RowState::NotIndexed);
      s.listSetCell(row, kColumnState, kStateNotIndexed);
      s.listSetCell(row, kColumnCount, "0");
      s.listSetCellToolTip(row, kColumnState, "");
      Cell_SetColour(row, kColumnState, kColourBlack, kColourRed);
      break;
    case Verdict::Indexed:
      rowStates().set(row, RowState::Indexed);
      s.listSetCell(row, kColumnState, kStateIndexed);
      s.listSetCell(row, kColumnCount, outcome.countText);
      s.listSetCellToolTip(row, kColumnState, "");
      Cell_SetColour(row, kColumnState, kColourBlack, kColourGreen);
      s.listSetCell(row, kColumnTime, Text_DateTime(clockNow()));
      break;
    case Verdict::Failed:
      rowStates().set(row, RowState::Failed);
      s.listSetCell(row, kColumnState, kStateFailed);
      s.listSetCellToolTip(row, kColumnState, failureReasonText(outcome));
      Cell_SetColour(row, kColumnState, kColourBlack, kColourYellow);
      break;
  }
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
  g_passRunning = false;
  g_passRestart = false;
}

void Monitor_IntervalChanged() {
  WindowServices& s = services();
  const long long v = textToInt(trimText(s.text(Ctl::编辑框_检索间隔)));
  if (v < kMinIntervalMinutes || v > kMaxIntervalMinutes) {
    s.setText(Ctl::编辑框_检索间隔, std::to_string(kFallbackIntervalMinutes));
    monitorFigures().IntervalMinutes = kFallbackIntervalMinutes;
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
  // What was typed last counts, even if the edit was never finished.
  Monitor_IntervalChanged();
  f.MonitorState = kRunning;
  startPass();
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
  showStatusLine(f.IntervalMinutes - elapsed);
  if (elapsed < f.IntervalMinutes) return;
  f.ElapsedMinutes = 0;
  services().setTimerPeriod(Ctl::时钟_监测间隔, 0);
  startPass();
}

void monitorListReplaced() {
  MonitorFigures& f = monitorFigures();
  if (f.MonitorState != kRunning) return;
  if (!g_passRunning) {
    // Between two passes: the countdown gives way to a pass over the new list.
    services().setTimerPeriod(Ctl::时钟_监测间隔, 0);
    f.ElapsedMinutes = 0;
  }
  startPass();
}

void Monitor_RunPass() {
  // A pass is already walking the rows further down the stack: it starts over.
  if (g_passRunning) {
    g_passRestart = true;
    return;
  }
  g_passRunning = true;
  struct EndOfPass {
    ~EndOfPass() { g_passRunning = false; }
  } endOfPass;

  WindowServices& s = services();
  MonitorFigures& f = monitorFigures();
  for (bool restart = true; restart;) {
    restart = false;
    g_passRestart = false;
    const std::uint64_t generation = titleList().generation();
    const int n = TitleCount();
    for (int k = 1; k <= n; ++k) {
      // The window is gone: nothing more is searched and nothing shown.
      if (shutdownRequested()) return;
      if (f.MonitorState != kRunning) {
        s.setPaneText(kMessagePane, " 已停止监测！");
        return;
      }
      if (g_passRestart || titleList().generation() != generation) {
        restart = true;
        break;
      }
      s.setPaneText(kMessagePane, " 正在查询宝贝收录情况...");
      s.listScrollTo(k - 1);
      const bool checkAll = s.isChecked(Ctl::单选框_查询全部);
      if (checkAll || s.listCell(k - 1, kColumnState) != kStateIndexed) {
        s.listSetCell(k - 1, kColumnState, "正在查询");
        rowStates().set(k - 1, RowState::Checking);
        if (!startWorker([k, generation] { Monitor_CheckRow(k, generation); })) return;
        Wait_Pumping(g_rowSpacingMicroseconds.load());
      }
      s.pump();
    }
  }
  if (shutdownRequested()) return;
  showStatusLine(f.IntervalMinutes);
  s.setTimerPeriod(Ctl::时钟_监测间隔, kMinuteMs);
}

void Monitor_CheckRow(int k, std::uint64_t generation) {
  const std::optional<std::string> title = titleList().at(k, generation);
  if (!title) return;  // the list was replaced or shortened: nothing to write
  fetchSlots().acquire();
  const SearchOutcome outcome = shutdownRequested() ? SearchOutcome{} : searchTitle(*title);
  fetchSlots().release();
  if (shutdownRequested()) return;

  // Applied in one piece on the window thread, so no import can slip between
  // the generation test and the writes.
  services().invoke([&] {
    if (titleList().generation() != generation) return;
    applyRowOutcome(k - 1, outcome);
    if (ListJournal* journal = listJournal()) journal->rowChecked(k - 1, outcome);
    // Results that come in after the pass has ended still count on screen.
    MonitorFigures& f = monitorFigures();
    if (!g_passRunning && f.MonitorState == kRunning) showStatusLine(f.IntervalMinutes - f.ElapsedMinutes);
  });
}

}  // namespace quorvane
