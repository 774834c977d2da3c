#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/settings.h"
#include "history/history_types.h"

namespace quorvane {

// What the monitoring keeps between two runs, in the history's settings (core/settings.h).
struct MonitorSettings {
  int intervalMinutes = 10;
  bool checkAll = true;
  bool monitoring = false;
  std::string titleFolder;
  std::int64_t referenceItem = 0;
  std::optional<EpochMs> heldSince;  // the search could not be trusted since then
  bool operator==(const MonitorSettings&) const = default;
};

// The kept settings, each checked: a value out of bounds or not understood
// counts as never kept.
MonitorSettings monitorSettingsFrom(const KeptSettings& kept);

// Keeps one setting through the list's history journal; nothing without a history.
void keepSetting(Setting setting, std::string value);

}  // namespace quorvane
