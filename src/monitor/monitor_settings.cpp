#include "monitor/monitor_settings.h"

#include "monitor/list_rows.h"

namespace quorvane {

MonitorSettings monitorSettingsFrom(const KeptSettings& kept) {
  MonitorSettings s;
  s.intervalMinutes = static_cast<int>(settingNumber(kept, Setting::Interval));
  s.checkAll = settingNumber(kept, Setting::CheckAll) != 0;
  s.monitoring = settingNumber(kept, Setting::Monitoring) != 0;
  s.titleFolder = settingText(kept, Setting::TitleFolder);
  s.referenceItem = settingNumber(kept, Setting::Reference);
  if (const long long held = settingNumber(kept, Setting::HeldSince); held > 0) s.heldSince = held;
  return s;
}

void keepSetting(Setting setting, std::string value) {
  if (HistoryJournal* journal = listRows().journal()) {
    journal->settingChanged(std::string(settingEntry(setting).key), std::move(value));
  }
}

}  // namespace quorvane
