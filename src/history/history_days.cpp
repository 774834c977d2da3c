#include "history/history_days.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace quorvane {
namespace {

// Days from 1970-01-01 to a civil date (Howard Hinnant's days_from_civil).
DayNumber daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

}  // namespace

DayNumber localDay(EpochMs at) {
  const std::time_t seconds = static_cast<std::time_t>(at >= 0 ? at / 1000 : (at - 999) / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday));
}

EpochMs dayStart(DayNumber day) {
  // Midnight of that civil date in local time, through mktime (which knows the zone's rules).
  const int z = day + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  std::tm local{};
  local.tm_year = y + (m <= 2 ? 1 : 0) - 1900;
  local.tm_mon = static_cast<int>(m) - 1;
  local.tm_mday = static_cast<int>(d);
  local.tm_isdst = -1;
  return static_cast<EpochMs>(std::mktime(&local)) * 1000;
}

std::optional<int> indexedPercent(const TrendDay& d) {
  const int known = d.indexed + d.notIndexed;
  if (known <= 0) return std::nullopt;
  if (d.indexed == known) return 100;
  if (d.indexed == 0) return 0;
  return std::clamp(static_cast<int>(std::lround(100.0 * d.indexed / known)), 1, 99);
}

std::vector<TrendDay> trendFigures(const std::vector<ListDay>& days, DayNumber lastDay, int span) {
  std::vector<ListDay> sorted = days;
  std::sort(sorted.begin(), sorted.end(), [](const ListDay& a, const ListDay& b) { return a.day < b.day; });
  std::vector<TrendDay> out;
  if (span <= 0) return out;
  out.reserve(static_cast<std::size_t>(span));
  const DayNumber first = lastDay - span + 1;
  // The totals standing when the span begins: the last figures before it.
  auto next = sorted.begin();
  const ListDay* standing = nullptr;
  for (; next != sorted.end() && next->day < first; ++next) standing = &*next;
  for (DayNumber day = first; day <= lastDay; ++day) {
    TrendDay t;
    t.day = day;
    if (next != sorted.end() && next->day == day) {
      standing = &*next;
      t.dropped = next->dropped;
      t.newlyIndexed = next->newlyIndexed;
      ++next;
    }
    if (standing) {
      t.indexed = standing->indexed;
      t.notIndexed = standing->notIndexed;
      const int known = t.indexed + t.notIndexed;
      if (known > 0) t.indexedShare = static_cast<double>(t.indexed) / known;
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace quorvane
