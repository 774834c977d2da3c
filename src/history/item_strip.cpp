#include "history/item_strip.h"

#include <algorithm>

namespace quorvane {

ItemStrip stripOf(const std::vector<StateChange>& changes, EpochMs from, EpochMs to) {
  ItemStrip strip;
  if (to <= from) return strip;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const StateChange& c = changes[i];
    if (c.dropped && c.at >= from && c.at <= to) strip.drops.push_back(c.at);
    const EpochMs begin = std::max(c.at, from);
    const EpochMs end = std::min(i + 1 < changes.size() ? changes[i + 1].at : to, to);
    if (end <= begin) continue;
    if (!strip.segments.empty() && strip.segments.back().verdict == c.verdict && strip.segments.back().to == begin) {
      strip.segments.back().to = end;  // a drop repeats the state it marks
    } else {
      strip.segments.push_back({begin, end, c.verdict});
    }
  }
  return strip;
}

}  // namespace quorvane
