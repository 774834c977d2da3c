#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

// The local calendar day of a moment, and the moment a day begins.
DayNumber localDay(EpochMs at);
EpochMs dayStart(DayNumber day);

// One day of the trend: the share of the list's checked items that is indexed,
// and the day's drops and new indexings.
struct TrendDay {
  DayNumber day = 0;
  std::optional<double> indexedShare;  // none before the first figures
  int indexed = 0, notIndexed = 0, dropped = 0, newlyIndexed = 0;
  bool operator==(const TrendDay&) const = default;
};

// The day's indexed share as a whole percentage for people: 100 only when
// every checked item is indexed and 0 only when none is (308 of 309 is 99,
// not 100); nothing before the first figures.
std::optional<int> indexedPercent(const TrendDay& day);

// The `span` days up to and including `lastDay`, from the daily figures (any
// order, any range). A day without figures carries the totals of the day before
// it, with no drops or new indexings.
std::vector<TrendDay> trendFigures(const std::vector<ListDay>& days, DayNumber lastDay, int span);

}  // namespace quorvane
