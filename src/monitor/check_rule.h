#pragma once

#include "history/history_types.h"
#include "monitor/row_states.h"

namespace quorvane {

// What a completed check makes of an item, given what was known of it and what
// its row showed. A drop is confirmed before anyone is told: the first 未收录 of
// an item that was 已收录 shows 待确认, and only a second one (a confirmed miss)
// can become 掉收录, once the pass allows (confirmDrop). A failed check tells
// nothing: it neither confirms nor clears, and the state stays as it was. While
// the pass holds its misses (the site may have changed), a 未收录 shows 待确认.
struct CheckStep {
  RowState state = RowState::Unchecked;  // what the row shows now
  IndexState known = IndexState::Unknown;
  bool firstMiss = false;      // 已收录 before, missed now
  bool confirmedMiss = false;  // missed again while 待确认
  bool recovered = false;      // dropped before, 已收录 again
  bool operator==(const CheckStep&) const = default;
};
CheckStep nextCheckStep(IndexState known, RowState shown, bool droppedBefore, CheckVerdict verdict, bool holdMisses);

}  // namespace quorvane
