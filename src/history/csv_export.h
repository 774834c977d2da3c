#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A table to export: its header, and its cells row by row (header.size() to a row).
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::string> cells;
};

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, quotes doubled. A text a spreadsheet would run as a formula (it
// starts with = + - @, or a tab or CR) gets a leading apostrophe first.
std::string csvField(std::string_view text);

// The whole file as Excel opens it: UTF-8 with a byte-order mark, the header
// line, one line per row, every line ended by CR LF.
std::string csvDocument(const CsvTable& table);

// A span of time as the list shows it: "3天4小时", "2小时5分", "12分", "不到1分钟".
std::string durationText(std::int64_t milliseconds);

}  // namespace quorvane
