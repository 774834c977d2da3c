#include "alerts/message_plan.h"

#include <gtest/gtest.h>

#include "alerts/alert_message.h"
#include "query/text.h"
#include "support/text_counts.h"

namespace quorvane {
namespace {

Event dropsOf(int n, const std::string& stem) {
  Event e;
  e.kind = EventKind::Drop;
  e.at = 1'700'000'000'000;
  for (int i = 0; i < n; ++i) e.items.push_back({stem + std::to_string(i), "掉收录", "", std::nullopt, i});
  return e;
}

using testing::occurrences;
using testing::repeated;

TEST(MessagePlan, everyMessageFitsStartsWithTheKeywordAndTogetherTheyCarryEverything) {
  // Titles of 棉 (never in a heading), so that counting it counts the titles' text.
  struct Case {
    const char* why;
    std::vector<Event> events;
    std::size_t limit;
    std::size_t cotton;   // 棉 in all the messages together
    const char* counted;  // "等 N 个" that must arrive, or nullptr
    std::size_t leastMessages;
  };
  std::vector<Event> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(dropsOf(1, repeated("棉", 60) + "第" + std::to_string(i) + "件"));
  const Case cases[] = {
      {"forty long titles, one event each", forty, kWeComTextLimit, 40 * 60, nullptr, 2},
      {"one event of forty long titles: twenty named, the rest counted",
       {dropsOf(40, repeated("棉", 300))},
       kWeComTextLimit,
       20 * 300,
       "等 40 个",
       3},
      {"a title longer than a message", {dropsOf(1, repeated("棉", 1500))}, kWeComTextLimit, 1500, nullptr, 3},
      {"small, huge, small",
       {dropsOf(1, "甲"), dropsOf(3, repeated("棉", 1000)), dropsOf(1, "乙")},
       kWeComTextLimit,
       3000,
       nullptr,
       3},
      {"markdown's larger limit", forty, kWeComMarkdownLimit, 40 * 60, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<PlannedMessage> plan = planMessages(c.events, c.limit);
    EXPECT_GE(plan.size(), c.leastMessages);
    std::vector<int> finished(c.events.size(), 0);
    std::string all;
    for (const PlannedMessage& m : plan) {
      EXPECT_LE(m.text.size(), c.limit);
      EXPECT_TRUE(isValidUtf8(m.text));
      EXPECT_EQ(m.text.rfind("Quorvane", 0), 0u);
      for (const std::size_t i : m.finishes) ++finished.at(i);
      all += m.text;
    }
    for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], 1) << "event " << i;
    EXPECT_EQ(occurrences(all, "棉"), c.cotton);
    if (c.counted) {
      EXPECT_EQ(occurrences(all, c.counted), 1u);
    }
  }
}

TEST(MessagePlan, partsAcceptedBeforeAreLeftOutAndTheRestIsTheSame) {
  const std::vector<Event> events = {dropsOf(1, "甲"), dropsOf(4, repeated("棉", 900)), dropsOf(1, "乙")};
  const std::vector<PlannedMessage> whole = planMessages(events, kWeComTextLimit);
  const std::vector<PlannedMessage> rest = planMessages(events, kWeComTextLimit, {0, 2, 0});
  ASSERT_EQ(rest.size() + 2, whole.size());
  EXPECT_EQ(whole[0].text, rest[0].text);  // 甲 alone, before the long event
  for (std::size_t i = 1; i < rest.size(); ++i) EXPECT_EQ(rest[i].text, whole[i + 2].text) << i;
  EXPECT_EQ(whole[1].partOf, std::optional<std::size_t>(1));
  EXPECT_NE(whole[1].text.find("\xE2\x81\xA8棉棉"), std::string::npos);  // the first title begins
  EXPECT_NE(whole[2].text.find("（续）"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
