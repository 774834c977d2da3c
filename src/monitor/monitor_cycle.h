#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace quorvane {

enum MonitorStateValue { kNeverStarted = 0, kRunning = 1, kStopped = 2 };

// The cycle's figures, written on the window thread. The counts of the rows
// are the rows' states (row_states.h).
struct MonitorFigures {
  std::atomic<int> MonitorState{kNeverStarted};
  std::atomic<int> IntervalMinutes{0};
  std::atomic<int> ElapsedMinutes{0};
  std::atomic<int> PassCount{0};
};

MonitorFigures& monitorFigures();
void resetMonitorFigures();  // back to the start-up figures

// Commands and timer of the monitoring cycle, on the window thread.
// The interval box is checked when its edit is finished (Enter, focus leaving
// the box) and by Start, never keystroke by keystroke.
void Monitor_IntervalChanged();
// 查询全部 or 只查未收录 was chosen.
void Monitor_CheckModeChanged();
void Monitor_Start();
void Monitor_Stop();
void Monitor_Tick();
// A pass: the 参照宝贝 first, then every row in order, one a second (pausing
// while the site pushes back, see back_off.h); then the rows the site refused,
// and a second check of the items that were missed once; then, with every
// answer in, the drops confirmed and told, unless the pass cannot be trusted
// (the 参照宝贝 missed, or more than half of the indexed items missed, see
// kFewestMissesToDoubt), when
// its misses stay 待确认 and one warning says why.
void Monitor_RunPass();
// One row's check on a worker: row k (from 1) of the list generation the pass
// saw, its item and title as they were when the check started. The answer goes
// to the item's row wherever it stands by then; nowhere once the list was
// replaced or the item removed.
struct RowCheck {
  int k = 0;
  std::int64_t item = 0;
  std::string title;
  std::uint64_t generation = 0;
  bool isTry = false;  // a try made while the checks pause for the site
};
void Monitor_CheckRow(const RowCheck& check);

// How long a missed item waits for its second check.
inline constexpr std::int64_t kConfirmAfterMicroseconds = 60'000'000;
// How long a check can take at most (the fetch's own time-outs, and some).
inline constexpr std::int64_t kLongestCheckMicroseconds = 80'000'000;
// A pass doubts its misses when more than half of the items indexed at its
// start missed, and at least this many: in a list of three, two real drops are
// not a broken site.
inline constexpr int kFewestMissesToDoubt = 3;
// 页面不认识 answers in a row that say the site may have changed.
inline constexpr int kUnrecognisedToWarn = 3;

// The list was replaced (an import): a pass under way ends and, while
// monitoring is on, a pass over the new list starts from row 1.
void monitorListReplaced();

// A pass is walking the rows or checks it started are not back yet.
bool monitorPassUnderWay();

// The list changed under the status line (an add, a removal, a restore): while
// monitoring waits between two passes the line shows the rows as they are now.
void refreshStatusLine();

// The wait between two row checks of a pass.
inline constexpr std::int64_t kRowSpacingMicroseconds = 1'000'000;

// Row checks fetching at once are bounded; rows still start in order, one a second.
inline constexpr int kMaxFetchesAtOnce = 8;

// The interval's bounds in minutes, and what an interval out of them becomes.
inline constexpr int kMinIntervalMinutes = static_cast<int>(settingSpec(Setting::Interval).min);
inline constexpr int kMaxIntervalMinutes = static_cast<int>(settingSpec(Setting::Interval).max);
inline constexpr int kFallbackIntervalMinutes = static_cast<int>(settingSpec(Setting::Interval).fallback);

}  // namespace quorvane
