#include "monitor/row_states.h"

namespace quorvane {

static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kRowLooks); ++i) {
        if (static_cast<std::size_t>(kRowLooks[i].state) != i) return false;
      }
      return true;
    }(),
    "kRowLooks follows the order of RowState");

RowState rowStateFromStored(int stored) {
  if (stored < 0 || stored >= static_cast<int>(std::size(kRowLooks))) return RowState::Unchecked;
  const auto state = static_cast<RowState>(stored);
  return state == RowState::Checking ? RowState::Unchecked : state;
}

RowState stateAfterCheck(CheckVerdict verdict, bool dropped) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return RowState::Indexed;
    case CheckVerdict::NotIndexed:
      return dropped ? RowState::Dropped : RowState::NotIndexed;
    case CheckVerdict::Failed:
      break;
  }
  return RowState::Failed;
}

}  // namespace quorvane
