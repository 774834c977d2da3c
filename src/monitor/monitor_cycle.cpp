#include "monitor/monitor_cycle.h"

#include <semaphore>

#include "core/clock.h"
#include "core/shutdown.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_settings.h"
#include "monitor/pass_events.h"
#include "monitor/status_text.h"
#include "query/search_site.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

constexpr int kMinuteMs = 60'000;

// Window thread only: a pass is walking the rows (in a nested wait further down
// the stack), whether it is to start over from row 1, and the row checks
// started and not yet back.
bool g_passRunning = false;
bool g_passRestart = false;
int g_checksOut = 0;

std::counting_semaphore<kMaxFetchesAtOnce>& fetchSlots() {
  static std::counting_semaphore<kMaxFetchesAtOnce> slots(kMaxFetchesAtOnce);
  return slots;
}

EpochMs nowMs() { return toEpochMs(clockNow()); }

void showPassCount() { services().setText(Ctl::标签_已查询次数, std::to_string(monitorFigures().PassCount.load())); }

void showStatusLine(int minutes) {
  services().setPaneText(kMessagePane, Monitor_StatusLine(listRows().counts(), minutes));
}

void startPass() {
  ++monitorFigures().PassCount;
  showPassCount();
  Monitor_RunPass();
}

// The pass is over once it walked every row and every check it started is back.
void endPassWhenAllIn() {
  if (g_passRunning || g_checksOut > 0) return;
  passEvents().passEnded(monitorFigures().PassCount.load(), nowMs());
}

// What a check found that is worth telling: a drop.
void tellOfCheck(int row, const CheckRecord& check) {
  if (!check.dropped) return;
  const ItemRow* r = listRows().row(row);
  passEvents().itemFound(monitorFigures().PassCount.load(), EventKind::Drop,
                         {r->item.title, std::string(rowLook(r->state).word), r->count, std::nullopt, row}, check.at);
}

}  // namespace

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
  g_checksOut = 0;
  passEvents().clear();
}

bool monitorPassUnderWay() { return g_passRunning || g_checksOut > 0; }

void refreshStatusLine() {
  const MonitorFigures& f = monitorFigures();
  if (!g_passRunning && f.MonitorState == kRunning) showStatusLine(f.IntervalMinutes - f.ElapsedMinutes);
}

void Monitor_IntervalChanged() {
  WindowServices& s = services();
  const long long v = textToInt(trimText(s.text(Ctl::编辑框_检索间隔)));
  if (v < kMinIntervalMinutes || v > kMaxIntervalMinutes) {
    s.setText(Ctl::编辑框_检索间隔, std::to_string(kFallbackIntervalMinutes));
    monitorFigures().IntervalMinutes = kFallbackIntervalMinutes;
    keepSetting(kSettingInterval, std::to_string(kFallbackIntervalMinutes));
    showHint("注意：自动查询间隔不能＜5分钟、不能＞600分钟！");
    return;
  }
  monitorFigures().IntervalMinutes = static_cast<int>(v);
  keepSetting(kSettingInterval, std::to_string(v));
}

void Monitor_CheckModeChanged() {
  keepSetting(kSettingCheckAll, services().isChecked(Ctl::单选框_查询全部) ? "1" : "0");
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
  keepSetting(kSettingMonitoring, "1");
  startPass();
}

void Monitor_Stop() {
  MonitorFigures& f = monitorFigures();
  f.MonitorState = kStopped;
  keepSetting(kSettingMonitoring, "0");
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
    ~EndOfPass() {
      g_passRunning = false;
      if (!shutdownRequested()) endPassWhenAllIn();
    }
  } endOfPass;

  WindowServices& s = services();
  MonitorFigures& f = monitorFigures();
  ListRows& rows = listRows();
  for (bool restart = true; restart;) {
    restart = false;
    g_passRestart = false;
    const std::uint64_t generation = rows.generation();
    // The count is read at each row: rows may be removed while the pass waits.
    for (int k = 1; k <= rows.count(); ++k) {
      // The window is gone: nothing more is searched and nothing shown.
      if (shutdownRequested()) return;
      if (f.MonitorState != kRunning) {
        s.setPaneText(kMessagePane, " 已停止监测！");
        return;
      }
      if (g_passRestart || rows.generation() != generation) {
        restart = true;
        break;
      }
      s.setPaneText(kMessagePane, " 正在查询宝贝收录情况...");
      s.listScrollTo(k - 1);
      const bool checkAll = s.isChecked(Ctl::单选框_查询全部);
      const ItemRow& row = *rows.row(k - 1);
      if (checkAll || row.state != RowState::Indexed) {
        RowCheck check{k, row.item.id, row.item.title, generation};
        rows.markChecking(k - 1);
        ++g_checksOut;
        if (!startWorker([check = std::move(check)] { Monitor_CheckRow(check); })) {
          --g_checksOut;
          return;
        }
        Wait_Pumping(kRowSpacingMicroseconds);
      }
      s.pump();
    }
  }
  if (shutdownRequested()) return;
  showStatusLine(f.IntervalMinutes);
  s.setTimerPeriod(Ctl::时钟_监测间隔, kMinuteMs);
}

void Monitor_CheckRow(const RowCheck& check) {
  std::optional<SearchOutcome> outcome;
  if (!shutdownRequested()) {
    fetchSlots().acquire();
    if (!shutdownRequested()) outcome = searchTitle(check.title);
    fetchSlots().release();
  }
  if (shutdownRequested()) return;

  // Applied in one piece on the window thread, so no import can slip between
  // the generation test and the writes.
  services().invoke([&] {
    if (g_checksOut > 0) --g_checksOut;
    ListRows& rows = listRows();
    const int row = rows.generation() == check.generation ? rows.rowOf(check.item, check.k - 1) : -1;
    if (outcome && row >= 0) {
      if (const std::optional<CheckRecord> record = rows.applyCheck(row, *outcome, nowMs())) tellOfCheck(row, *record);
      // Results that come in after the pass has ended still count on screen.
      refreshStatusLine();
    }
    endPassWhenAllIn();
  });
}

}  // namespace quorvane
