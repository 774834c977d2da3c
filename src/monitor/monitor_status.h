#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "history/history_types.h"
#include "monitor/row_states.h"
#include "query/answer_class.h"

namespace quorvane {

// What the monitor is doing, as a user must see it: the status line's text and
// the facts behind it. Told on every change.
struct MonitorStatus {
  bool monitoring = false;    // started and not stopped
  int pass = 0;               // passes started since the program started
  bool passUnderWay = false;  // a pass walks the rows or waits for its answers
  RowCounts counts;
  int minutesLeft = 0;  // to the next pass, between two passes
  std::optional<EpochMs> lastPassStarted;
  std::optional<EpochMs> lastPassEnded;
  std::optional<EpochMs> nextPassDue;
  std::optional<EpochMs> pausedUntil;  // the site pushes back: checks wait until then
  std::optional<EpochMs> heldSince;    // the search cannot be trusted: misses prove nothing
  std::string heldWhy;
  std::string line;  // the status line as the status bar shows it

  // What the monitor did since the program started.
  std::array<std::uint64_t, std::size(kAnswerLooks)> checksByAnswer{};
  std::uint64_t drops = 0;
  std::uint64_t passesEnded = 0;
  double lastPassSeconds = 0;
  double passSecondsTotal = 0;
};

}  // namespace quorvane
