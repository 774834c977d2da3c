#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/settings.h"

namespace quorvane {

// What the monitoring keeps between two runs, in the history's settings (core/settings.h).
struct MonitorSettings {
  int intervalMinutes = 10;
  bool checkAll = true;
  bool monitoring = false;
  std::string titleFolder;
  std::int64_t referenceItem = 0;
  bool operator==(const MonitorSettings&) const = default;
};

// The kept settings, each checked: a value out of bounds or not understood
// counts as never kept.
MonitorSettings monitorSettingsFrom(const std::map<std::string, std::string>& kept);

// Keeps one setting through the list's history journal; nothing without a history.
void keepSetting(Setting setting, std::string value);

// The kept settings in the window (the interval box, the radio buttons, the
// file dialog's folder, the 参照宝贝 of the list), remembering whether
// monitoring is to resume. The list is restored first.
void applyMonitorSettings(const MonitorSettings& settings);

// Once the parameters allow work: monitoring that was on when the program last
// ended starts again, from row 1. Only the first call after the settings were
// applied can start it.
void resumeMonitoringIfKept();

// The list menu's 设为参照宝贝: the selected row becomes the 参照宝贝 (or, when
// it is one, stops being it), kept in the history.
void List_ToggleReference();

}  // namespace quorvane
