#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/web_snapshot.h"
#include "history/history_days.h"
#include "history/history_types.h"

namespace quorvane {

// The JSON API, version 1 (/api/v1/...), and the Prometheus metrics. Fields
// are only ever added within a version; the README lists them. Text that is
// not UTF-8 is replaced, never a reason to fail.
inline constexpr int kWebApiVersion = 1;

std::string itemsJson(const WebSnapshot& snapshot, std::uint64_t version);
std::string itemJson(const WebRow& row, const ItemTimeline& timeline);
std::string summaryJson(const WebSnapshot& snapshot, std::uint64_t version, bool plainHttpBeyondLoopback);
std::string trendJson(const std::vector<TrendDay>& days, int span);
// An error as the API answers it: {"error": "..."} with the text for people.
std::string errorJson(const std::string& text);

// The text exposition format, version 0.0.4.
std::string metricsText(const WebSnapshot& snapshot);

}  // namespace quorvane
