#include "history/drop_rule.h"

#include <gtest/gtest.h>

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
    ShownState shown;
    const char* why;
  } cases[] = {
      {IS::Indexed, V::NotIndexed, IS::NotIndexed, true, ShownState::Dropped, "indexed, now not: the drop"},
      {IS::Indexed, V::Indexed, IS::Indexed, false, ShownState::Indexed, "still indexed"},
      {IS::Indexed, V::Failed, IS::Indexed, false, ShownState::Failed, "a failed check is no drop and forgets nothing"},
      {IS::NotIndexed, V::NotIndexed, IS::NotIndexed, false, ShownState::NotIndexed, "still out: alerted once only"},
      {IS::NotIndexed, V::Indexed, IS::Indexed, false, ShownState::Indexed, "a recovery is no alert"},
      {IS::NotIndexed, V::Failed, IS::NotIndexed, false, ShownState::Failed, "a failed check is no recovery"},
      {IS::Unknown, V::NotIndexed, IS::NotIndexed, false, ShownState::NotIndexed, "never indexed: nothing dropped"},
      {IS::Unknown, V::Indexed, IS::Indexed, false, ShownState::Indexed, "first found"},
      {IS::Unknown, V::Failed, IS::Unknown, false, ShownState::Failed, "still nothing known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DropStep step = decideDrop(c.previous, c.verdict);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.dropped, c.dropped);
    EXPECT_EQ(shownStateAfter(c.verdict, step.dropped), c.shown);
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

TEST(DropBalloon, namesOneItemCountsSeveral) {
  const DropBalloon one = dropBalloon({{4, "韩版连衣裙"}});
  EXPECT_EQ(one.title, "掉收录提醒");
  EXPECT_EQ(one.text, "宝贝“韩版连衣裙”掉出了收录：上次查询已收录，这次未收录。\r\n点击查看。");
  EXPECT_EQ(one.selectRow, 4);
  EXPECT_EQ(one.selectTitle, "韩版连衣裙");

  const DropBalloon two = dropBalloon({{7, "甲"}, {2, "乙"}});
  EXPECT_EQ(two.text, "2 个宝贝掉出了收录：\r\n甲\r\n乙\r\n点击查看。");
  EXPECT_EQ(two.selectRow, 7) << "the first drop of the pass is the one shown";

  const std::string longTitle = "2013秋冬新款韩版修身显瘦百搭长袖针织打底衫女装毛衣外套加厚款式多色可选包邮正品";
  std::vector<DroppedRow> many;
  for (int i = 0; i < 12; ++i) many.push_back({i, longTitle});
  const DropBalloon group = dropBalloon(many);
  EXPECT_EQ(group.text.rfind("12 个宝贝掉出了收录：\r\n2013秋冬新款韩版修身显瘦百搭…\r\n", 0), 0u) << group.text;
  EXPECT_NE(group.text.find("\r\n等。点击查看。"), std::string::npos);
  EXPECT_LE(group.text.size(), 255u) << "fits the balloon whole";
  EXPECT_LE(dropBalloon({{0, longTitle + longTitle}}).text.size(), 255u);
}

TEST(DropAlertBatch, oneBalloonPerPassWhenItsChecksAreIn) {
  DropAlertBatch batch;
  EXPECT_FALSE(batch.takeDue({1, false, false, 0}).has_value()) << "nothing dropped, nothing shown";

  EXPECT_FALSE(batch.add(1, {3, "甲"}).has_value());
  EXPECT_FALSE(batch.add(1, {5, "乙"}).has_value());
  struct Step {
    PassProgress progress;
    bool due;
    const char* why;
  } steps[] = {
      {{1, true, true, 1000}, false, "the pass still starts rows"},
      {{1, false, true, 2000}, false, "the last checks are still out"},
      {{1, false, true, 2000 + kLateCheckGraceMs - 1}, false, "a slow check may still come in"},
      {{1, false, false, 2000 + kLateCheckGraceMs - 1}, true, "every check is in"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    const auto balloon = batch.takeDue(s.progress);
    ASSERT_EQ(balloon.has_value(), s.due);
    if (balloon) {
      EXPECT_EQ(balloon->text.rfind("2 个宝贝掉出了收录", 0), 0u);
    }
  }
  EXPECT_TRUE(batch.empty());

  batch.add(2, {1, "丙"});
  EXPECT_FALSE(batch.takeDue({2, false, true, 10'000}).has_value());
  const auto late = batch.takeDue({2, false, true, 10'000 + kLateCheckGraceMs});
  ASSERT_TRUE(late.has_value()) << "a check that never comes back does not hold the balloon";
  EXPECT_EQ(late->selectTitle, "丙");

  batch.add(3, {1, "丁"});
  ASSERT_TRUE(batch.takeDue({4, true, true, 20'000}).has_value()) << "the next pass began";

  batch.add(5, {1, "戊"});
  const auto earlier = batch.add(6, {2, "己"});
  ASSERT_TRUE(earlier.has_value()) << "a drop of the next pass gives the earlier balloon back";
  EXPECT_EQ(earlier->selectTitle, "戊");
  const auto next = batch.takeDue({6, false, false, 30'000});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->selectTitle, "己");
}

}  // namespace
}  // namespace quorvane
