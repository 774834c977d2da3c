#include "monitor/check_rule.h"

namespace quorvane {

CheckStep nextCheckStep(IndexState known, RowState shown, bool droppedBefore, CheckVerdict verdict, bool holdMisses) {
  const bool pending = shown == RowState::Pending;
  CheckStep step;
  switch (verdict) {
    case CheckVerdict::Indexed:
      step.state = RowState::Indexed;
      step.known = IndexState::Indexed;
      step.recovered = known == IndexState::NotIndexed && droppedBefore;
      return step;
    case CheckVerdict::NotIndexed:
      if (known == IndexState::Indexed) {
        // The item stays known as indexed until a drop is confirmed.
        step.state = RowState::Pending;
        step.known = IndexState::Indexed;
        step.firstMiss = !pending;
        step.confirmedMiss = pending && !holdMisses;
        return step;
      }
      step.state = holdMisses ? RowState::Pending : RowState::NotIndexed;
      step.known = IndexState::NotIndexed;
      return step;
    case CheckVerdict::Failed:
      break;
  }
  step.state = isWaitingMiss(shown) ? shown : RowState::Failed;
  step.known = known;
  return step;
}

}  // namespace quorvane
