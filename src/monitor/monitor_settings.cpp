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
  s.intervalMinutes = static_cast<int>(settingNumber(kept, Setting::Interval));
  s.checkAll = settingNumber(kept, Setting::CheckAll) != 0;
  s.monitoring = settingNumber(kept, Setting::Monitoring) != 0;
  s.titleFolder = settingText(kept, Setting::TitleFolder);
  s.referenceItem = settingNumber(kept, Setting::Reference);
  return s;
}

void keepSetting(Setting setting, std::string value) {
  if (HistoryJournal* journal = listRows().journal()) {
    journal->settingChanged(std::string(settingSpec(setting).key), std::move(value));
  }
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
  keepSetting(Setting::Reference, keptText(id));
}

}  // namespace quorvane
