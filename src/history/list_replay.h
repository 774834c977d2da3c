#pragma once

#include <map>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

// How an item is known after a state change, as the list's rule has it: a miss
// of an item known as indexed waits for its confirmation (the drop).
IndexState knownAfter(IndexState known, CheckVerdict verdict, bool dropped);

// What one item did to the list's daily figures: on each day, the change of
// the list's indexed and not-indexed counts at that day's end, and its drops
// and new indexings while it was on the list. Items are replayed one by one
// and their days summed, so the list's figures of any day (the list of that
// day) come from running sums: indexed(d) = sum of the changes up to d.
struct DayDelta {
  int indexed = 0, notIndexed = 0, dropped = 0, newlyIndexed = 0;
  bool operator==(const DayDelta&) const = default;
};
using DayDeltas = std::map<DayNumber, DayDelta>;

// One item's state changes and its joining and leaving the list, each oldest
// first, added into `into`. At the same moment a joining comes before a check
// and a leaving after it. Every day with an event gets an entry, so the list
// has figures on it.
void replayItem(const std::vector<StateChange>& changes, const std::vector<MembershipChange>& membership,
                DayDeltas& into);

// The list's days from summed deltas, the running totals starting from
// `before` (the figures standing before the first day), with each day's checks
// taken from `checks` (day -> checks, failed).
std::vector<ListDay> listDaysFrom(const DayDeltas& deltas, const std::map<DayNumber, std::pair<int, int>>& checks,
                                  ListDay before = {});

}  // namespace quorvane
