#include "alerts/day_summary.h"

#include <algorithm>

#include "history/history_days.h"
#include "monitor/list_rows.h"
#include "monitor/pass_events.h"

namespace quorvane {

std::optional<std::int64_t> medianOf(std::vector<std::int64_t> times) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

SummaryFigures daySummary(const ListRows& rows, const std::vector<ListDay>& days,
                          std::chrono::system_clock::time_point now) {
  const DayNumber today = localDay(toEpochMs(now));
  SummaryFigures f = summaryFiguresOf(rows.counts());
  for (const ListDay& d : days) {
    if (d.day != today) continue;
    f.drops = d.dropped;
    f.newlyIndexed = d.newlyIndexed;
  }
  std::vector<std::int64_t> times;
  for (int r = 0; r < rows.count(); ++r) {
    const ItemFigures& item = rows.row(r)->item;
    if (item.firstIndexed && localDay(*item.firstIndexed) == today)
      times.push_back(*item.firstIndexed - item.firstAdded);
  }
  f.medianTimeToIndexMs = medianOf(std::move(times));
  return f;
}

}  // namespace quorvane
