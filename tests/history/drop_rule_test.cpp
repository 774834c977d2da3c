#include "history/drop_rule.h"

#include <gtest/gtest.h>

#include "monitor/row_states.h"

namespace quorvane {
namespace {

using IS = IndexState;
using V = CheckVerdict;

TEST(DropRule, previousStateTimesVerdict) {
  struct Case {
    IS previous;
    V verdict;
    IS next;
    bool dropped;
    RowState shown;
    const char* why;
  } cases[] = {
      {IS::Indexed, V::NotIndexed, IS::NotIndexed, true, RowState::Dropped, "indexed, now not: the drop"},
      {IS::Indexed, V::Indexed, IS::Indexed, false, RowState::Indexed, "still indexed"},
      {IS::Indexed, V::Failed, IS::Indexed, false, RowState::Failed, "a failed check is no drop and forgets nothing"},
      {IS::NotIndexed, V::NotIndexed, IS::NotIndexed, false, RowState::NotIndexed, "still out: alerted once only"},
      {IS::NotIndexed, V::Indexed, IS::Indexed, false, RowState::Indexed, "a recovery is no alert"},
      {IS::NotIndexed, V::Failed, IS::NotIndexed, false, RowState::Failed, "a failed check is no recovery"},
      {IS::Unknown, V::NotIndexed, IS::NotIndexed, false, RowState::NotIndexed, "never indexed: nothing dropped"},
      {IS::Unknown, V::Indexed, IS::Indexed, false, RowState::Indexed, "first found"},
      {IS::Unknown, V::Failed, IS::Unknown, false, RowState::Failed, "still nothing known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DropStep step = decideDrop(c.previous, c.verdict);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.dropped, c.dropped);
    EXPECT_EQ(stateAfterCheck(c.verdict, step.dropped), c.shown);
  }
}

TEST(DropRule, failedChecksBetweenDoNotHideADrop) {
  IS state = IS::Unknown;
  std::vector<bool> drops;
  for (V v : {V::Indexed, V::Failed, V::Failed, V::NotIndexed, V::Failed, V::NotIndexed, V::Indexed, V::NotIndexed}) {
    const DropStep step = decideDrop(state, v);
    state = step.next;
    drops.push_back(step.dropped);
  }
  EXPECT_EQ(drops, (std::vector<bool>{false, false, false, true, false, false, false, true}));
}

}  // namespace
}  // namespace quorvane
