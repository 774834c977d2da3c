#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/notifier.h"
#include "history/history_types.h"

namespace quorvane {

class ListRows;

// The median of the times, or nothing for none.
std::optional<std::int64_t> medianOf(std::vector<std::int64_t> times);

// Today's summary figures: the list's counts as it stands; the day's drops
// and first indexings as the history's daily figures count them (the whole
// day, whenever the program started); the median time to index of the items
// of the list first indexed today. `days`: the history's list days, any range.
SummaryFigures daySummary(const ListRows& rows, const std::vector<ListDay>& days,
                          std::chrono::system_clock::time_point now);

}  // namespace quorvane
