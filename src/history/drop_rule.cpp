#include "history/drop_rule.h"

namespace quorvane {

DropStep decideDrop(IndexState previous, CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return {IndexState::Indexed, false};
    case CheckVerdict::NotIndexed:
      return {IndexState::NotIndexed, previous == IndexState::Indexed};
    case CheckVerdict::Failed:
      break;
  }
  return {previous, false};
}

}  // namespace quorvane
