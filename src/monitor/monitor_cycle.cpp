#include "monitor/monitor_cycle.h"

#include <algorithm>
#include <chrono>
#include <semaphore>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/shutdown.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "monitor/back_off.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_settings.h"
#include "monitor/pass_events.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"
#include "query/search_site.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {

constexpr int kMinuteMs = 60'000;

// What a pass has learnt so far and still has to do. Window thread only.
struct PassWork {
  bool open = false;            // the pass has begun and not yet been finished
  std::vector<ItemId> refused;  // rows the site refused: checked again before the pass ends
  struct Confirm {
    ItemId item;
    int hint;  // the row it had
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Confirm> confirms;                            // items missed once, waiting for their second check
  std::vector<std::pair<ItemId, EpochMs>> confirmedMisses;  // missed twice: the check that did it
  int indexedAtStart = 0;
  int missesOfIndexed = 0;
  bool referenceMissed = false;
  int unrecognisedInARow = 0;
  bool siteChangeTold = false;
  bool tryOut = false;  // a try made during a pause is not back yet
};

// Window thread only: a pass is walking the rows (in a nested wait further down
// the stack), whether it is to start over from row 1, and the row checks
// started and not yet back.
bool g_passRunning = false;
bool g_passRestart = false;
int g_checksOut = 0;
PassWork g_work;
BackOff g_backOff;
ItemId g_tryItem = 0;      // the row the next try checks: the last one refused
bool g_pauseTold = false;  // the pause of this incident was told

std::counting_semaphore<kMaxFetchesAtOnce>& fetchSlots() {
  static std::counting_semaphore<kMaxFetchesAtOnce> slots(kMaxFetchesAtOnce);
  return slots;
}

EpochMs nowMs() { return toEpochMs(clockNow()); }

int currentPass() { return monitorFigures().PassCount.load(); }

void showPassCount() { services().setText(Ctl::标签_已查询次数, std::to_string(currentPass())); }

void showStatusLine(int minutes) {
  services().setPaneText(kMessagePane, Monitor_StatusLine(listRows().counts(), minutes));
}

void startPass() {
  ++monitorFigures().PassCount;
  showPassCount();
  Monitor_RunPass();
}

// Told at once, in the status bar and to every notifier.
void warn(const std::string& text) {
  services().setPaneText(kMessagePane, " " + text);
  passEvents().warn(currentPass(), text, nowMs());
}

EventItem eventItem(int row) {
  const ItemRow& r = *listRows().row(row);
  EventItem item{r.item.title, std::string(rowLook(shownState(r)).word), r.count, std::nullopt, row};
  if (r.item.firstIndexed) item.timeToIndexMs = *r.item.firstIndexed - r.item.firstAdded;
  return item;
}

// The walk may go on: monitoring is on, the program is not ending, and no
// import asked for a fresh start.
bool walkGoesOn(std::uint64_t generation) {
  return !shutdownRequested() && monitorFigures().MonitorState == kRunning && !g_passRestart &&
         listRows().generation() == generation;
}

// Starts a row's check on a worker; false once no worker can start.
bool startCheck(int row, std::uint64_t generation, bool isTry) {
  ListRows& rows = listRows();
  const ItemRow& r = *rows.row(row);
  RowCheck check{row + 1, r.item.id, r.item.title, generation, isTry};
  rows.markChecking(row);
  ++g_checksOut;
  if (isTry) g_work.tryOut = true;
  if (!startWorker([check = std::move(check)] { Monitor_CheckRow(check); })) {
    --g_checksOut;
    g_work.tryOut = false;
    return false;
  }
  return true;
}

std::string pauseText() {
  const auto next = clockNow() + g_backOff.wait();
  return "网站暂时拦截了查询，已自动放慢，" + formatLocalTime(next, "H:mm") + " 继续";
}

// While the checks pause for the site: wait, then try the row refused last,
// until a try gets a real answer. False when the walk is to end.
bool waitOutThePause(std::uint64_t generation) {
  const auto goesOn = [generation] { return walkGoesOn(generation); };
  while (g_backOff.paused()) {
    services().setPaneText(kMessagePane, " " + pauseText());
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(g_backOff.wait()).count();
    if (!Wait_PumpingWhile(wait, goesOn)) return false;
    const int row = listRows().rowOf(g_tryItem, 0);
    if (row < 0) {
      g_backOff.reset();  // the row was removed meanwhile: the next row tries
      return true;
    }
    if (!startCheck(row, generation, true)) return false;
    if (!Wait_PumpingWhile(kRowSpacingMicroseconds, goesOn)) return false;
    if (!Wait_PumpingWhile(kLongestCheckMicroseconds, [&] { return goesOn() && g_work.tryOut; }) && g_work.tryOut) {
      return false;
    }
  }
  return true;
}

// One row of the walk: after any pause, its check starts, and a second later
// the walk goes on. False when the walk is to end.
bool walkRow(int row, std::uint64_t generation) {
  if (!walkGoesOn(generation)) return false;
  if (!waitOutThePause(generation)) return false;
  services().setPaneText(kMessagePane, " 正在查询宝贝收录情况...");
  services().listScrollTo(row);
  if (!startCheck(row, generation, false)) return false;
  Wait_Pumping(kRowSpacingMicroseconds);
  services().pump();
  return walkGoesOn(generation);
}

// Items missed once whose minute has passed get their second check.
bool confirmDue(std::uint64_t generation) {
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < g_work.confirms.size();) {
    const PassWork::Confirm c = g_work.confirms[i];
    if (c.due > now) {
      ++i;
      continue;
    }
    g_work.confirms.erase(g_work.confirms.begin() + static_cast<std::ptrdiff_t>(i));
    const int row = listRows().rowOf(c.item, c.hint);
    if (row >= 0 && !walkRow(row, generation)) return false;
  }
  return true;
}

// Waits until every check started is back (a fetch gives up within a minute).
// False when the walk is to end.
bool allBack(std::uint64_t generation) {
  Wait_PumpingWhile(kLongestCheckMicroseconds, [&] { return walkGoesOn(generation) && g_checksOut > 0; });
  return walkGoesOn(generation);
}

// The whole walk of one pass over one generation of the list.
void walkPass(std::uint64_t generation) {
  ListRows& rows = listRows();
  WindowServices& s = services();
  const bool checkAll = s.isChecked(Ctl::单选框_查询全部);
  const auto wanted = [&](int row) { return checkAll || shownState(*rows.row(row)) != RowState::Indexed; };

  // The 参照宝贝 first: what it finds says whether the pass can be trusted.
  const int reference = rows.reference() != 0 ? rows.rowOf(rows.reference(), 0) : -1;
  if (reference >= 0 && !walkRow(reference, generation)) return;
  for (int row = 0; row < rows.count(); ++row) {
    if (row == reference || !wanted(row)) {
      s.pump();
      if (!walkGoesOn(generation)) return;
      continue;
    }
    if (!walkRow(row, generation)) return;
    if (!confirmDue(generation)) return;
  }
  // The rows the site refused, once the answers of the walk are in; a row a
  // try got through for meanwhile is not checked again. A pause the walk began
  // is waited out first; one these checks begin carries over to the next pass,
  // so a title the site refuses for good cannot hold this pass's drops back.
  bool recheckStarted = false;
  for (int round = 0; round < 3 && !(recheckStarted && g_backOff.paused()); ++round) {
    if (!allBack(generation)) return;
    const std::vector<ItemId> refused = g_work.refused;
    for (ItemId item : refused) {
      if (recheckStarted && g_backOff.paused()) break;
      if (!waitOutThePause(generation)) return;
      recheckStarted = true;
      const auto still = std::find(g_work.refused.begin(), g_work.refused.end(), item);
      if (still == g_work.refused.end()) continue;
      g_work.refused.erase(still);
      const int row = rows.rowOf(item, 0);
      if (row >= 0 && !walkRow(row, generation)) return;
    }
  }
  // The second checks of the items missed once, each a minute after its miss;
  // while the site refuses they wait for the next pass, still 待确认.
  while (!g_work.confirms.empty()) {
    if (!allBack(generation)) return;
    if (g_backOff.paused()) break;
    const auto due = std::max_element(g_work.confirms.begin(), g_work.confirms.end(), [](const auto& a, const auto& b) {
                       return a.due < b.due;
                     })->due;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
    if (left.count() > 0) {
      s.setPaneText(kMessagePane, " 正在确认可能掉收录的宝贝（一分钟后再查一次）...");
      const std::int64_t wait = std::min<std::int64_t>(left.count(), kConfirmAfterMicroseconds);
      if (!Wait_PumpingWhile(wait, [&] { return walkGoesOn(generation); })) return;
    }
    for (auto& c : g_work.confirms) c.due = std::chrono::steady_clock::now();
    if (!confirmDue(generation)) return;
  }
  allBack(generation);
}

// The end of a pass, once every check it started is back: its confirmed
// misses become drops unless the pass cannot be trusted; what it found is told.
void finishPass() {
  if (!g_work.open) return;
  g_work.open = false;
  ListRows& rows = listRows();
  const int pass = currentPass();
  const bool halfMissed =
      g_work.missesOfIndexed >= kFewestMissesToDoubt && g_work.missesOfIndexed * 2 > g_work.indexedAtStart;
  if (g_work.referenceMissed || halfMissed) {
    warn(g_work.referenceMissed ? "参照宝贝也查不到了：网站可能改版或在拦截，本轮结果暂不作数"
                                : "这一轮超过一半已收录的宝贝都查不到了：网站可能改版或在拦截，本轮结果暂不作数");
  } else {
    for (const auto& [item, at] : g_work.confirmedMisses) {
      const int row = rows.rowOf(item, 0);
      if (row >= 0 && rows.confirmDrop(row, at)) passEvents().itemFound(pass, EventKind::Drop, eventItem(row), at);
    }
  }
  g_work.confirmedMisses.clear();
  passEvents().passEnded(pass, nowMs());
}

void endPassWhenAllIn() {
  if (g_passRunning || g_checksOut > 0) return;
  finishPass();
}

// What an answer says about the site and the pass, beyond its row.
void learnFromAnswer(const RowCheck& check, const SearchOutcome& outcome, int row, const AppliedCheck& applied) {
  const bool refusal = isRefusal(outcome);
  const BackOff::Answer answer = refusal                              ? BackOff::Answer::Refusal
                                 : outcome.verdict != Verdict::Failed ? BackOff::Answer::Real
                                                                      : BackOff::Answer::OtherFailure;
  const auto refused = std::find(g_work.refused.begin(), g_work.refused.end(), check.item);
  if (refusal) {
    g_tryItem = check.item;
    if (refused == g_work.refused.end()) g_work.refused.push_back(check.item);
  } else if (refused != g_work.refused.end() && answer == BackOff::Answer::Real) {
    g_work.refused.erase(refused);  // a try got through: no need to check it again
  }
  switch (g_backOff.heard(answer, check.isTry)) {
    case BackOff::Change::Paused:
      if (!g_pauseTold) {
        g_pauseTold = true;
        warn(pauseText());
      }
      break;
    case BackOff::Change::Ended:
      g_pauseTold = false;
      break;
    case BackOff::Change::None:
    case BackOff::Change::Longer:
      break;
  }
  if (outcome.answer == AnswerClass::Unrecognised) {
    if (++g_work.unrecognisedInARow >= kUnrecognisedToWarn && !g_work.siteChangeTold) {
      g_work.siteChangeTold = true;
      warn("网站返回的页面认不出了，网站可能改版了：这些查询算作查询失败，不会算成掉收录");
    }
  } else if (outcome.verdict != Verdict::Failed) {
    g_work.unrecognisedInARow = 0;
  }
  if (listRows().reference() == check.item && outcome.verdict == Verdict::NotIndexed) {
    g_work.referenceMissed = true;
  }
  const ItemId item = check.item;
  const auto confirm = std::find_if(g_work.confirms.begin(), g_work.confirms.end(),
                                    [item](const PassWork::Confirm& c) { return c.item == item; });
  if (applied.firstMiss) {
    ++g_work.missesOfIndexed;
    if (confirm == g_work.confirms.end()) {
      g_work.confirms.push_back(
          {item, row, std::chrono::steady_clock::now() + std::chrono::microseconds(kConfirmAfterMicroseconds)});
    }
  } else if (confirm != g_work.confirms.end() && outcome.verdict != Verdict::Failed) {
    g_work.confirms.erase(confirm);  // answered for real: nothing more to confirm
  }
  if (applied.confirmedMiss) g_work.confirmedMisses.emplace_back(item, applied.record.at);
  if (applied.recovered) passEvents().itemFound(currentPass(), EventKind::Recovered, eventItem(row), applied.record.at);
  if (applied.firstIndexed) {
    passEvents().itemFound(currentPass(), EventKind::Indexed, eventItem(row), applied.record.at);
  }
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
  g_work = PassWork{};
  g_backOff.reset();
  g_tryItem = 0;
  g_pauseTold = false;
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
    keepSetting(Setting::Interval, keptText(kFallbackIntervalMinutes));
    showHint("注意：自动查询间隔不能＜5分钟、不能＞600分钟！");
    return;
  }
  monitorFigures().IntervalMinutes = static_cast<int>(v);
  keepSetting(Setting::Interval, keptText(v));
}

void Monitor_CheckModeChanged() {
  keepSetting(Setting::CheckAll, services().isChecked(Ctl::单选框_查询全部) ? "1" : "0");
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
  keepSetting(Setting::Monitoring, "1");
  startPass();
}

void Monitor_Stop() {
  MonitorFigures& f = monitorFigures();
  f.MonitorState = kStopped;
  keepSetting(Setting::Monitoring, "0");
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
    g_passRestart = false;
    // What an earlier pass left unfinished is told first.
    if (g_work.open && g_checksOut == 0) finishPass();
    g_work = PassWork{};
    g_work.open = true;
    for (int row = 0; row < rows.count(); ++row) {
      g_work.indexedAtStart += rows.row(row)->item.lastKnown == IndexState::Indexed ? 1 : 0;
    }
    const std::uint64_t generation = rows.generation();
    walkPass(generation);
    restart = g_passRestart && !shutdownRequested() && f.MonitorState == kRunning;
  }
  if (shutdownRequested()) return;
  if (f.MonitorState != kRunning) {
    s.setPaneText(kMessagePane, " 已停止监测！");
    return;
  }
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
    if (check.isTry) g_work.tryOut = false;
    ListRows& rows = listRows();
    const int row = rows.generation() == check.generation ? rows.rowOf(check.item, check.k - 1) : -1;
    if (outcome && row >= 0) {
      if (const std::optional<AppliedCheck> applied = rows.applyCheck(row, *outcome, nowMs(), g_work.referenceMissed)) {
        learnFromAnswer(check, *outcome, row, *applied);
      }
      // Results that come in after the pass has ended still count on screen.
      refreshStatusLine();
    }
    endPassWhenAllIn();
  });
}

}  // namespace quorvane
