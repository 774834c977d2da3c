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

// How long single checks are kept, in days; 0 keeps them for ever. Their state
// changes, daily figures and each item's last checks are always kept.
inline constexpr const char* kSettingKeepChecksDays = "keep_checks_days";
inline constexpr int kKeepChecksDaysChoices[] = {30, 90, 365, 0};
inline constexpr int kDefaultKeepChecksDays = 30;
// The kept value when it is one of the choices, else the default.
int keepChecksDaysFrom(const std::map<std::string, std::string>& settings);

// One day of the trend: the share of the list's checked items that is indexed,
// and the day's drops and new indexings.
struct TrendDay {
  DayNumber day = 0;
  std::optional<double> indexedShare;  // none before the first figures
  int indexed = 0, notIndexed = 0, dropped = 0, newlyIndexed = 0;
  bool operator==(const TrendDay&) const = default;
};

// The `span` days up to and including `lastDay`, from the daily figures (any
// order, any range). A day without figures carries the totals of the day before
// it, with no drops or new indexings.
std::vector<TrendDay> trendFigures(const std::vector<ListDay>& days, DayNumber lastDay, int span);

}  // namespace quorvane
