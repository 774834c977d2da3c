#pragma once

#include <array>
#include <string>
#include <string_view>

#include "monitor/item_row.h"

namespace quorvane {

// The columns of the item list 超级列表框1, from 0.
enum ListColumn : int {
  kColumnNumber = 0,  // 序号
  kColumnTitle = 1,   // 宝贝全称
  kColumnState = 2,   // 收录状态
  kColumnCount = 3,   // 宝贝个数
  kColumnTime = 4,    // 收录时间
};

// A column: its header, its width on screen, and its cell's text for the row at index (from 0).
struct ListColumnEntry {
  int id;
  std::string_view header;
  int width;
  std::string (*text)(const ItemRow& row, int index);
};

// The list's columns in order; the model, the layout and the export all read this table.
inline constexpr std::array kListColumnTable = {
    ListColumnEntry{kColumnNumber, "序号", 40,
                    [](const ItemRow& r, int index) { return (r.reference ? "★" : "") + std::to_string(index + 1); }},
    ListColumnEntry{kColumnTitle, "宝贝全称", 250, [](const ItemRow& r, int) { return r.item.title; }},
    ListColumnEntry{kColumnState, "收录状态", 72,
                    [](const ItemRow& r, int) { return std::string(rowLook(r.state).word); }},
    ListColumnEntry{kColumnCount, "宝贝个数", 61, [](const ItemRow& r, int) { return r.count; }},
    ListColumnEntry{kColumnTime, "收录时间", 120, [](const ItemRow& r, int) { return r.time; }},
};
inline constexpr int kListColumns = static_cast<int>(kListColumnTable.size());
static_assert(
    [] {
      for (int i = 0; i < kListColumns; ++i) {
        if (kListColumnTable[static_cast<std::size_t>(i)].id != i) return false;
      }
      return true;
    }(),
    "a column's id is its place in the table");

}  // namespace quorvane
