#pragma once

#include <array>
#include <string>
#include <string_view>

#include "history/csv_export.h"
#include "monitor/list_rows.h"

namespace quorvane {

// The export's columns after the list's own: what the history knows of each item.
struct ExportColumnEntry {
  std::string_view header;
  std::string (*text)(const ItemRow& row);
};
extern const std::array<ExportColumnEntry, 3> kExportExtraColumns;

// The list as it shows, every column of the list's table and then the extra
// ones. List's thread only.
CsvTable exportTable(const ListRows& rows);

// The file name the save dialog suggests: 宝贝收录结果-20131109-2005.csv.
std::string exportFileName(std::chrono::system_clock::time_point now);

// The list menu's "导出结果...": asks for a file and writes the list with its
// figures as CSV, off the window thread.
void List_ExportResults();

}  // namespace quorvane
