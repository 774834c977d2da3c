#include "desktop/balloon_texts.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

Event dropsOf(std::vector<std::pair<int, std::string>> rows) {
  Event e;
  e.kind = EventKind::Drop;
  for (auto& [row, title] : rows) e.items.push_back({title, "掉收录", "0", std::nullopt, row});
  return e;
}

TEST(DropBalloon, namesOneItemCountsSeveral) {
  const auto one = balloonFor(dropsOf({{4, "韩版连衣裙"}}));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->title, "掉收录提醒");
  EXPECT_EQ(one->text, "宝贝“\u2068韩版连衣裙\u2069”掉出了收录：上次查询已收录，这次未收录。\r\n点击查看。")
      << "the title is isolated from the sentence around it";

  const auto two = balloonFor(dropsOf({{7, "甲"}, {2, "乙"}}));
  EXPECT_EQ(two->text, "2 个宝贝掉出了收录：\r\n\u2068甲\u2069\r\n\u2068乙\u2069\r\n点击查看。");

  const std::string longTitle = "2013秋冬新款韩版修身显瘦百搭长袖针织打底衫女装毛衣外套加厚款式多色可选包邮正品";
  std::vector<std::pair<int, std::string>> many;
  for (int i = 0; i < 12; ++i) many.emplace_back(i, longTitle);
  const auto group = balloonFor(dropsOf(many));
  EXPECT_EQ(group->text.rfind("12 个宝贝掉出了收录：\r\n\u20682013秋冬新款韩版修身显瘦百搭…\u2069\r\n", 0), 0u)
      << group->text;
  EXPECT_NE(group->text.find("\r\n等。点击查看。"), std::string::npos);
  EXPECT_LE(group->text.size(), 255u) << "fits the balloon whole";
  EXPECT_LE(balloonFor(dropsOf({{0, longTitle + longTitle}}))->text.size(), 255u);
}

TEST(DropBalloon, onlyDropsShowAsBalloons) {
  Event indexed = dropsOf({{1, "甲"}});
  indexed.kind = EventKind::Indexed;
  EXPECT_FALSE(balloonFor(indexed).has_value());
  EXPECT_FALSE(balloonFor(dropsOf({})).has_value()) << "nothing dropped, nothing shown";
}

}  // namespace
}  // namespace quorvane
