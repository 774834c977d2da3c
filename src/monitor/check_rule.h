#pragma once

#include "history/history_types.h"
#include "monitor/row_states.h"

namespace quorvane {

// What a completed check makes of an item, given what was known of it and what
// its row showed. A drop is confirmed before anyone is told: the first 未收录 of
// an item that was 已收录 shows 待确认, and only a second one (a confirmed miss)
// can become 掉收录, once the pass allows (confirmDrop). A miss made while the
// search could not be trusted (Held) proves nothing: the next miss is a first
// miss again. A failed check tells nothing: it neither confirms nor clears, and
// the state stays as it was. While the pass holds its misses (the 参照宝贝
// missed), a 未收录 of an item never indexed shows 待确认 too.
struct CheckStep {
  RowState state = RowState::Unchecked;  // what the row shows now
  IndexState known = IndexState::Unknown;
  bool firstMiss = false;      // 已收录 before, missed now
  bool confirmedMiss = false;  // missed again while 待确认
  bool recovered = false;      // dropped before, 已收录 again
  bool operator==(const CheckStep&) const = default;
};
CheckStep nextCheckStep(IndexState known, RowState shown, bool droppedBefore, CheckVerdict verdict, bool holdMisses);

// Whether a row shows a miss that waits for its second check or for the search to be trusted again.
constexpr bool isWaitingMiss(RowState shown) { return shown == RowState::Pending || shown == RowState::Held; }

}  // namespace quorvane
