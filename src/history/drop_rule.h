#pragma once

#include "history/history_types.h"

namespace quorvane {

// What a new verdict makes of an item's last known state. A drop is 已收录 at
// the last check that told anything, 未收录 now; a failed check tells nothing,
// so it is neither a drop nor a recovery and the state stays as it was.
struct DropStep {
  IndexState next = IndexState::Unknown;
  bool dropped = false;
  bool operator==(const DropStep&) const = default;
};
DropStep decideDrop(IndexState previous, CheckVerdict verdict);

}  // namespace quorvane
