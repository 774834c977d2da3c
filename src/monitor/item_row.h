#pragma once

#include <string>

#include "history/history_types.h"
#include "monitor/row_states.h"

namespace quorvane {

// One row of the item list: its item with the figures the history keeps, and
// what its cells show.
struct ItemRow {
  ItemFigures item;  // the title is item.title
  RowState state = RowState::Unchecked;
  std::string count;                           // 宝贝个数
  std::string time;                            // 收录时间: when a check last found it
  std::string reason;                          // why the last check failed, shown over the state cell
  RowState beforeCheck = RowState::Unchecked;  // what a row showed before "正在查询", for a check that never comes back
  bool reference = false;                      // the 参照宝贝, checked first in every pass
};

// What a row shows, leaving out "正在查询" (what it showed before).
inline RowState shownState(const ItemRow& r) { return r.state == RowState::Checking ? r.beforeCheck : r.state; }

}  // namespace quorvane
