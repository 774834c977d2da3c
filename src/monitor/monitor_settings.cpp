#include "monitor/monitor_settings.h"

#include <algorithm>

#include "core/window_services.h"
#include "monitor/item_list.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_cycle.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {
namespace {
bool g_resumeKept = false;  // window thread only
}  // namespace

MonitorSettings monitorSettingsFrom(const std::map<std::string, std::string>& kept) {
  MonitorSettings s;
  s.intervalMinutes = kFallbackIntervalMinutes;
  const auto value = [&](const char* name) -> const std::string* {
    const auto found = kept.find(name);
    return found == kept.end() ? nullptr : &found->second;
  };
  if (const std::string* v = value(kSettingInterval)) {
    const long long minutes = textToInt(*v);
    if (minutes >= kMinIntervalMinutes && minutes <= kMaxIntervalMinutes) s.intervalMinutes = static_cast<int>(minutes);
  }
  if (const std::string* v = value(kSettingCheckAll)) s.checkAll = *v != "0";
  if (const std::string* v = value(kSettingMonitoring)) s.monitoring = *v == "1";
  if (const std::string* v = value(kSettingTitleFolder)) s.titleFolder = *v;
  if (const std::string* v = value(kSettingReference)) s.referenceItem = std::max<long long>(0, textToInt(*v));
  return s;
}

void keepSetting(const char* name, std::string value) {
  if (HistoryJournal* journal = listRows().journal()) journal->settingChanged(name, std::move(value));
}

void applyMonitorSettings(const MonitorSettings& settings) {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_检索间隔, std::to_string(settings.intervalMinutes));
  monitorFigures().IntervalMinutes = settings.intervalMinutes;
  s.setChecked(Ctl::单选框_查询全部, settings.checkAll);
  s.setChecked(Ctl::单选框_只查未收录, !settings.checkAll);
  if (!settings.titleFolder.empty()) s.setDialogFolder(settings.titleFolder);
  g_resumeKept = settings.monitoring;
  listRows().setReference(settings.referenceItem);
}

void resumeMonitoringIfKept() {
  if (!g_resumeKept) return;
  g_resumeKept = false;
  if (monitorFigures().MonitorState != kRunning && TitleCount() > 0) Monitor_Start();
}

void List_ToggleReference() {
  const int row = services().listSelectedRow();
  ListRows& rows = listRows();
  const ItemRow* r = rows.row(row);
  if (!r) {
    showHint("请先在列表中选中一个宝贝");
    return;
  }
  const ItemId id = r->reference ? 0 : r->item.id;
  rows.setReference(id);
  keepSetting(kSettingReference, std::to_string(id));
}

}  // namespace quorvane
