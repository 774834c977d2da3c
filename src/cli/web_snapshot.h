#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "history/history_types.h"
#include "monitor/row_states.h"
#include "query/answer_class.h"

namespace quorvane {

// What the web view shows, as plain values copied on the monitor's thread: the
// pages and the API are rendered from one of these and never reach into the
// monitor. Words and colours are looked up in kRowLooks when shown.

// One row of the list as the window shows it.
struct WebRow {
  ItemId id = 0;
  int number = 0;  // from 1, the list's 序号
  std::string title;
  RowState state = RowState::Unchecked;
  std::string count;   // 宝贝个数 as shown
  std::string time;    // 收录时间 as shown
  std::string reason;  // why the last check failed
  bool reference = false;
  EpochMs firstAdded = 0;
  std::optional<EpochMs> firstIndexed;
  int drops = 0;
  bool operator==(const WebRow&) const = default;
};

// One alert channel's outbox.
struct WebChannel {
  std::string name;
  int waiting = 0;
  bool stopped = false;
  bool operator==(const WebChannel&) const = default;
};

inline constexpr std::size_t kAnswerClassCount = std::size(kAnswerLooks);

// The monitor's state and its running figures (counters since the monitor started).
struct WebStatus {
  bool monitoring = false;
  int pass = 0;  // the number of the pass running or last run
  bool passRunning = false;
  int intervalMinutes = 0;
  std::optional<EpochMs> lastPassStarted, lastPassEnded, nextPassDue;
  std::optional<EpochMs> pausedUntil;  // the site pushes back: no searches until then
  std::optional<EpochMs> heldSince;    // the search cannot be trusted: misses are not counted as drops
  std::string heldWhy;
  std::array<std::int64_t, kAnswerClassCount> checksByAnswer{};
  std::int64_t drops = 0;
  std::int64_t passes = 0;  // passes ended
  double passSecondsTotal = 0;
  std::optional<double> lastPassSeconds;
  std::vector<WebChannel> channels;
  bool operator==(const WebStatus&) const = default;
};

struct WebSnapshot {
  std::vector<WebRow> rows;
  RowCounts counts;
  WebStatus status;
  EpochMs at = 0;  // when it was taken (not compared: a snapshot equal but for its time is no news)
  bool sameAs(const WebSnapshot& other) const {
    return rows == other.rows && counts == other.counts && status == other.status;
  }
};

}  // namespace quorvane
