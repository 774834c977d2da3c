#include "monitor/list_export.h"

#include <functional>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/outside_text.h"
#include "core/plain_files.h"
#include "core/window_services.h"
#include "monitor/list_columns.h"
#include "monitor/status_text.h"
#include "query/wait.h"

namespace quorvane {

const std::array<ExportColumnEntry, 3> kExportExtraColumns = {{
    {"上次查询",
     [](const ItemRow& r) {
       return r.item.lastChecked ? Text_DateTime(fromEpochMs(*r.item.lastChecked)) : std::string();
     }},
    {"收录用时",
     [](const ItemRow& r) {
       return r.item.firstIndexed ? durationText(*r.item.firstIndexed - r.item.firstAdded) : std::string();
     }},
    {"掉收录次数", [](const ItemRow& r) { return std::to_string(r.item.drops); }},
}};

CsvTable exportTable(const ListRows& rows) {
  CsvTable table;
  for (const ListColumnEntry& c : kListColumnTable) table.header.emplace_back(c.header);
  for (const ExportColumnEntry& c : kExportExtraColumns) table.header.emplace_back(c.header);
  const int n = rows.count();
  table.cells.reserve(static_cast<std::size_t>(n) * table.header.size());
  for (int i = 0; i < n; ++i) {
    const ItemRow& r = *rows.row(i);
    for (const ListColumnEntry& c : kListColumnTable) table.cells.push_back(c.text(r, i));
    for (const ExportColumnEntry& c : kExportExtraColumns) table.cells.push_back(c.text(r));
  }
  return table;
}

std::string exportFileName(std::chrono::system_clock::time_point now) {
  return "宝贝收录结果-" + formatLocalTime(now, "yyyyMMdd-HHmm") + ".csv";
}

void List_ExportResults() {
  // The window stays live while the file is written: one export at a time.
  static bool exporting = false;
  if (exporting) return;
  exporting = true;
  struct Done {
    ~Done() { exporting = false; }
  } done;
  WindowServices& s = services();
  const int rows = listRows().count();
  if (rows == 0) {
    showHint("啊哦！你还没有导入宝贝全称呦！！");
    return;
  }
  const std::optional<std::string> path = s.chooseSaveFile(exportFileName(clockNow()));
  if (!path) return;
  // The file is written off the window thread; the window keeps painting.
  std::function<bool()> write = [path = *path, table = exportTable(listRows())] {
    return replaceFileWhole(path, csvDocument(table), 0600);  // the shop's list is the user's alone
  };
  const std::optional<bool> written = runPumping(std::move(write));
  if (!written) return;  // the program is ending
  if (!*written) {
    s.messageBox("导出失败，无法写入这个文件：\r\n" + isolated(*path), kMbExclamation, "提示");
    return;
  }
  const std::string exported = "已导出 " + std::to_string(rows) + " 个宝贝的收录结果";
  showHint(exported.c_str());
}

}  // namespace quorvane
