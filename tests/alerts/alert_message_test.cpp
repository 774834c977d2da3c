#include "alerts/alert_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "query/text.h"

namespace quorvane {
namespace {

Event dropsOf(int n, const std::string& stem = "宝贝") {
  Event e;
  e.kind = EventKind::Drop;
  e.at = 1'700'000'000'000;
  e.pass = 3;
  for (int i = 0; i < n; ++i) e.items.push_back({stem + std::to_string(i), "掉收录", "", std::nullopt, i});
  return e;
}

Channel channelOf(ChannelType type, bool markdown = false) {
  Channel c;
  c.name = "c";
  c.type = type;
  c.url = "http://127.0.0.1:9/robot?key=k";
  c.markdown = markdown;
  return c;
}

TEST(AlertMessage, aPassOfDropsNamesTheFirstTwentyAndCountsTheRest) {
  const std::string text = messageText({dropsOf(100)});
  EXPECT_EQ(text.rfind("Quorvane", 0), 0u);
  EXPECT_NE(text.find("100 个宝贝掉收录"), std::string::npos);
  EXPECT_NE(text.find("宝贝19\xE2\x81\xA9"), std::string::npos);
  EXPECT_EQ(text.find("宝贝20\xE2\x81\xA9"), std::string::npos);
  EXPECT_NE(text.find("等 100 个"), std::string::npos);
  // Twenty or fewer are all named, with nothing counted.
  EXPECT_EQ(messageText({dropsOf(20)}).find("等 "), std::string::npos);
}

TEST(AlertMessage, signaturesMatchThePlatformsScheme) {
  // Computed apart (Python's hmac) for secret SEC123abc.
  EXPECT_EQ(dingTalkSign(1700000000123, "SEC123abc"), "iM97ERgGY8PbuxYEHWRuGDBHEYFH5rUgNBvtgm99ffw=");
  EXPECT_EQ(feishuSign(1700000000, "SEC123abc"), "fcqw5k6PKOgJo+1sXFj8Tr/joROvZjo8aV4g06ZlJx4=");

  Channel ding = channelOf(ChannelType::DingTalk);
  ding.url = "https://oapi.dingtalk.com/robot/send?access_token=t";
  ding.secret = "SEC123abc";
  const RobotRequest r = robotRequest(ding, messageText({dropsOf(1)}), 1700000000123);
  EXPECT_EQ(r.url, "https://oapi.dingtalk.com/robot/send?access_token=t&timestamp=1700000000123&sign=" +
                       Text_UrlEncode("iM97ERgGY8PbuxYEHWRuGDBHEYFH5rUgNBvtgm99ffw="));

  Channel feishu = channelOf(ChannelType::Feishu);
  feishu.secret = "SEC123abc";
  const nlohmann::json body =
      nlohmann::json::parse(robotRequest(feishu, messageText({dropsOf(1)}), 1700000000999).body);
  EXPECT_EQ(body["timestamp"], "1700000000");
  EXPECT_EQ(body["sign"], "fcqw5k6PKOgJo+1sXFj8Tr/joROvZjo8aV4g06ZlJx4=");
}

TEST(AlertMessage, theWebhookBodyIsVersionedAndReadsBack) {
  Event e = dropsOf(2);
  e.kind = EventKind::Indexed;
  e.items[0].timeToIndexMs = 90'000;
  e.items[1].count = "12";
  const nlohmann::json body = nlohmann::json::parse(webhookRequest(channelOf(ChannelType::Webhook), e).body);
  EXPECT_EQ(body["version"], 1);
  EXPECT_EQ(body["event"], "indexed");
  EXPECT_EQ(body["time"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(body["items"][0]["title"], "宝贝0");
  EXPECT_EQ(body["items"][0]["time_to_index_ms"], 90000);
  EXPECT_TRUE(body["items"][1]["time_to_index_ms"].is_null());
  EXPECT_EQ(body["items"][1]["count"], "12");
  EXPECT_EQ(eventFromJson(eventJson(e)), e);

  Event s;
  s.kind = EventKind::Summary;
  s.summary = SummaryFigures{10, 6, 3, 1, 2, 4, 3'600'000};
  EXPECT_EQ(eventFromJson(eventJson(s)), s);
}

TEST(AlertMessage, anOutboxTextOfAnyShapeReadsAsNothingAndNeverThrows) {
  const char* texts[] = {
      "not json",
      "[1,2]",
      R"({"version":2})",
      R"({"version":"1"})",
      R"({"version":1,"event":7,"time_ms":1,"items":[]})",
      R"({"version":1,"event":"drop","time_ms":"soon","items":[]})",
      R"({"version":1,"event":"drop","time_ms":1,"items":{"title":"x"}})",
      R"({"version":1,"event":"drop","time_ms":1,"items":[{"title":3}]})",
      R"({"version":1,"event":"flood","time_ms":1,"items":[]})",
      R"({"version":1,"event":"drop","time_ms":1,"pass":"x","items":[]})",
  };
  for (const char* text : texts) EXPECT_EQ(eventFromJson(text), std::nullopt) << text;
}

TEST(AlertMessage, secretsAreTakenOutOfWhatTheUserSees) {
  Channel c = channelOf(ChannelType::WeCom);
  c.url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6-7xxx";
  c.secret = "SECabcdef";
  const std::string shown = withoutSecrets("invalid webhook url key=693a91f6-7xxx sign SECabcdef", c);
  EXPECT_EQ(shown.find("693a91f6"), std::string::npos);
  EXPECT_EQ(shown.find("SECabcdef"), std::string::npos);

  Channel feishu = channelOf(ChannelType::Feishu);
  feishu.url = "https://open.feishu.cn/open-apis/bot/v2/hook/0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  EXPECT_EQ(withoutSecrets("POST /open-apis/bot/v2/hook/0a1b2c3d-4e5f-6789-abcd-ef0123456789 failed", feishu)
                .find("0a1b2c3d"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane
