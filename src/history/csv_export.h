#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The columns of an exported list.
inline constexpr std::array<std::string_view, 8> kExportColumns = {"序号",     "宝贝全称", "收录状态", "宝贝个数",
                                                                   "收录时间", "上次查询", "收录用时", "掉收录次数"};
using ExportRow = std::array<std::string, kExportColumns.size()>;
// The columns after the list's own five, which the history fills.
inline constexpr std::size_t kExportLastChecked = 5, kExportTimeToIndex = 6, kExportDrops = 7;

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, quotes doubled. A text a spreadsheet would run as a formula (it
// starts with = + - @, or a tab or CR) gets a leading apostrophe first.
std::string csvField(std::string_view text);

// The whole file as Excel opens it: UTF-8 with a byte-order mark, the header
// line, one line per row, every line ended by CR LF.
std::string csvDocument(const std::vector<ExportRow>& rows);

// A span of time as the list shows it: "3天4小时", "2小时5分", "12分", "不到1分钟".
std::string durationText(std::int64_t milliseconds);

}  // namespace quorvane
