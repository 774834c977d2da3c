#pragma once

#include <vector>

#include "history/history_types.h"

namespace quorvane {

// An item's states over a span of time, as its history dialog draws them: each
// state lasts from the check that found it until the next check that found
// another; a drop is a mark at its moment.
struct StripSegment {
  EpochMs from = 0, to = 0;
  CheckVerdict verdict = CheckVerdict::Failed;
  bool operator==(const StripSegment&) const = default;
};

struct ItemStrip {
  std::vector<StripSegment> segments;  // in order, none empty, no two alike side by side
  std::vector<EpochMs> drops;
  bool operator==(const ItemStrip&) const = default;
};

// The strip from `from` to `to` drawn from the item's state changes (oldest
// first): the history keeps these for ever, so a year's strip needs only them.
// Before the first change the item shows nothing.
ItemStrip stripOf(const std::vector<StateChange>& changes, EpochMs from, EpochMs to);

}  // namespace quorvane
