#include "alerts/alert_sender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "alerts/alert_message.h"
#include "query/web_access.h"
#include "support/loopback_listener.h"
#include "support/history_file.h"
#include "support/loopback_robot.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::LoopbackRobot;

constexpr std::int64_t kStart = 1'700'000'000'000;

Event dropsOf(int n, std::int64_t at = kStart, const std::string& stem = "宝贝") {
  Event e;
  e.kind = EventKind::Drop;
  e.at = at;
  for (int i = 0; i < n; ++i) e.items.push_back({stem + std::to_string(i), "掉收录", "", std::nullopt, i});
  return e;
}

Channel channelFor(const LoopbackRobot& robot, ChannelType type, const std::string& name,
                   const std::string& secret = {}) {
  Channel c;
  c.name = name;
  c.type = type;
  c.url = robot.url();
  c.secret = secret;
  return c;
}

// A sender on a real outbox file.
struct Outbox {
  testing::TempFolder folder;
  AlertOutbox outbox{testing::historyFileIn(folder)};
  AlertSender sender{outbox};
};

TEST(AlertSender, aPassOfDropsIsOneSignedMessagePerChannelAndNothingMore) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  LoopbackRobot ding(LoopbackRobot::DingTalk, "SECding");
  LoopbackRobot feishu(LoopbackRobot::Feishu, "feishu-secret");
  LoopbackRobot hook(LoopbackRobot::Webhook);
  Outbox o;
  o.sender.setChannels(
      {channelFor(wecom, ChannelType::WeCom, "w"), channelFor(ding, ChannelType::DingTalk, "d", "SECding"),
       channelFor(feishu, ChannelType::Feishu, "f", "feishu-secret"), channelFor(hook, ChannelType::Webhook, "h")});
  o.sender.queue(dropsOf(100), kStart);
  o.sender.sendDue(kStart);
  o.sender.sendDue(kStart + 1000);
  o.sender.sendDue(kStart + 3'600'000);

  for (LoopbackRobot* robot : {&wecom, &ding, &feishu}) {
    ASSERT_EQ(robot->count(), 1u);
    EXPECT_TRUE(robot->refusals().empty()) << robot->refusals().front();
    const std::string text = robot->received()[0].text;
    EXPECT_EQ(text.rfind("Quorvane", 0), 0u);
    EXPECT_NE(text.find("宝贝0"), std::string::npos);
    EXPECT_NE(text.find("等 100 个"), std::string::npos);
    EXPECT_NE(robot->received()[0].contentType.find("application/json"), std::string::npos);
  }
  ASSERT_EQ(hook.count(), 1u);
  EXPECT_EQ(nlohmann::json::parse(hook.received()[0].body)["items"].size(), 100u);
  for (const ChannelStatus& s : o.sender.statuses()) {
    EXPECT_EQ(s.waiting, 0) << s.name;
    EXPECT_FALSE(s.stopped) << s.name;
  }
}

TEST(AlertSender, aRobotChecksAWrongSignatureAndTheChannelStopsSayingWhy) {
  struct Case {
    LoopbackRobot::Platform platform;
    ChannelType type;
    const char* code;
  };
  const Case cases[] = {{LoopbackRobot::DingTalk, ChannelType::DingTalk, "310000"},
                        {LoopbackRobot::Feishu, ChannelType::Feishu, "19021"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LoopbackRobot robot(c.platform, "the-right-secret");
    Outbox o;
    o.sender.setChannels({channelFor(robot, c.type, "r", "a-wrong-secret")});
    o.sender.queue(dropsOf(1), kStart);
    o.sender.sendDue(kStart);
    o.sender.sendDue(kStart + 3'600'000);  // a stopped channel tries no more
    EXPECT_EQ(robot.count(), 1u);
    const ChannelStatus s = o.sender.statuses().at(0);
    ASSERT_TRUE(s.stopped);
    EXPECT_NE(s.stopped->find(c.code), std::string::npos) << *s.stopped;
    EXPECT_NE(s.stopped->find("sign"), std::string::npos) << *s.stopped;
    EXPECT_EQ(s.stopped->find("a-wrong-secret"), std::string::npos);
    EXPECT_EQ(s.waiting, 1);  // kept for when the channel is mended
  }
}

TEST(AlertSender, thirtyEventsInAMinuteToDingTalkSendTwentyThenTheRestMerged) {
  LoopbackRobot ding(LoopbackRobot::DingTalk);
  Outbox o;
  o.sender.setChannels({channelFor(ding, ChannelType::DingTalk, "d")});
  for (int i = 0; i < 30; ++i) {
    const std::int64_t at = kStart + i * 1000;
    o.sender.queue(dropsOf(1, at, "第" + std::to_string(i) + "件"), at);
    o.sender.sendDue(at);
  }
  EXPECT_EQ(ding.count(), 20u);
  EXPECT_EQ(o.sender.sendDue(kStart + 59'000), kStart + 60'000);
  EXPECT_EQ(ding.count(), 20u);
  o.sender.sendDue(kStart + 60'000);
  ASSERT_EQ(ding.count(), 21u);
  const std::string merged = ding.received().back().text;
  for (int i = 20; i < 30; ++i) EXPECT_NE(merged.find("第" + std::to_string(i) + "件"), std::string::npos) << i;
  EXPECT_EQ(merged.find("第19件"), std::string::npos);
  EXPECT_EQ(o.sender.statuses().at(0).waiting, 0);
}

TEST(AlertSender, feishuIsHeldToFiveASecond) {
  LoopbackRobot feishu(LoopbackRobot::Feishu);
  Outbox o;
  o.sender.setChannels({channelFor(feishu, ChannelType::Feishu, "f")});
  for (int i = 0; i < 8; ++i) {
    o.sender.queue(dropsOf(1, kStart + i), kStart + i);
    o.sender.sendDue(kStart + i);
  }
  EXPECT_EQ(feishu.count(), 5u);
  o.sender.sendDue(kStart + 1000);
  EXPECT_EQ(feishu.count(), 6u);
  EXPECT_NE(feishu.received().back().text.find("3 条"), std::string::npos);
}

TEST(AlertSender, dingTalkTooManyWaitsTenMinutesThenSendsTheMergedRest) {
  LoopbackRobot ding(LoopbackRobot::DingTalk);
  ding.script(200, R"({"errcode":130101,"errmsg":"send too fast, exceed 20 times per minute"})");
  Outbox o;
  o.sender.setChannels({channelFor(ding, ChannelType::DingTalk, "d")});
  o.sender.queue(dropsOf(1, kStart, "甲"), kStart);
  EXPECT_EQ(o.sender.sendDue(kStart), kStart + 600'000);
  EXPECT_EQ(ding.count(), 1u);
  o.sender.queue(dropsOf(1, kStart + 60'000, "乙"), kStart + 60'000);
  for (std::int64_t t = kStart + 60'000; t < kStart + 600'000; t += 60'000) o.sender.sendDue(t);
  EXPECT_EQ(ding.count(), 1u);
  EXPECT_NE(o.sender.statuses().at(0).last.find("130101"), std::string::npos);
  o.sender.sendDue(kStart + 600'000);
  ASSERT_EQ(ding.count(), 2u);
  const std::string text = ding.received().back().text;
  EXPECT_NE(text.find("甲0"), std::string::npos);
  EXPECT_NE(text.find("乙0"), std::string::npos);
}

TEST(AlertSender, failuresAreRetriedWithBackOffAndRefusalsStopTheChannel) {
  struct Case {
    const char* why;
    LoopbackRobot::Platform platform;
    ChannelType type;
    int status;
    const char* body;
    bool stops;
    const char* shown;
  };
  const Case cases[] = {
      {"server error", LoopbackRobot::WeCom, ChannelType::WeCom, 502, "bad gateway", false, "502"},
      {"busy", LoopbackRobot::WeCom, ChannelType::WeCom, 200, R"({"errcode":-1,"errmsg":"system busy"})", false,
       "system busy"},
      {"bad key", LoopbackRobot::WeCom, ChannelType::WeCom, 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})",
       true, "93000"},
      {"token gone", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200,
       R"({"errcode":300001,"errmsg":"token is not exist"})", true, "token is not exist"},
      {"webhook refuses", LoopbackRobot::Webhook, ChannelType::Webhook, 403, "no", true, "403"},
      {"webhook fails", LoopbackRobot::Webhook, ChannelType::Webhook, 503, "later", false, "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LoopbackRobot robot(c.platform);
    robot.script(c.status, c.body);
    robot.script(c.status, c.body);
    Outbox o;
    o.sender.setChannels({channelFor(robot, c.type, "r")});
    o.sender.queue(dropsOf(1), kStart);
    const std::int64_t next = o.sender.sendDue(kStart);
    const ChannelStatus s = o.sender.statuses().at(0);
    EXPECT_NE(s.last.find(c.shown), std::string::npos) << s.last;
    EXPECT_EQ(s.stopped.has_value(), c.stops);
    EXPECT_EQ(s.waiting, 1);
    if (c.stops) continue;
    EXPECT_EQ(next, kStart + 60'000);
    o.sender.sendDue(kStart + 59'999);
    EXPECT_EQ(robot.count(), 1u);
    EXPECT_EQ(o.sender.sendDue(kStart + 60'000), kStart + 60'000 + 120'000);  // doubled
    EXPECT_EQ(robot.count(), 2u);
    o.sender.sendDue(kStart + 180'000);  // the robot takes it now
    EXPECT_EQ(robot.count(), 3u);
    EXPECT_EQ(o.sender.statuses().at(0).waiting, 0);
  }
}

TEST(AlertSender, retryDelaysDoubleUpToAnHour) {
  const std::pair<int, std::int64_t> cases[] = {{1, 60'000},    {2, 120'000},   {3, 240'000},
                                                {6, 1'920'000}, {7, 3'600'000}, {40, 3'600'000}};
  for (const auto& [attempts, delay] : cases) EXPECT_EQ(retryDelayMs(attempts), delay) << attempts;
}

TEST(AlertSender, anUnreachableRobotIsRetriedAndGivenUpAfterADay) {
  std::uint16_t port;
  {
    testing::LoopbackListener closed;
    port = closed.port();
  }
  Channel c;
  c.name = "gone";
  c.type = ChannelType::DingTalk;
  c.url = "http://127.0.0.1:" + std::to_string(port) + "/robot/send?access_token=t";
  Outbox o;
  o.sender.setChannels({c});
  o.sender.queue(dropsOf(1), kStart);
  EXPECT_EQ(o.sender.sendDue(kStart), kStart + 60'000);
  EXPECT_FALSE(o.sender.statuses().at(0).stopped);
  EXPECT_NE(o.sender.statuses().at(0).last.find("连不上"), std::string::npos);
  o.sender.sendDue(kStart + kGiveUpAfterMs + 1);
  const ChannelStatus s = o.sender.statuses().at(0);
  EXPECT_EQ(s.waiting, 0);
  EXPECT_NE(s.last.find("已放弃"), std::string::npos) << s.last;
}

TEST(AlertSender, eventsGoOnlyToChannelsThatWantThem) {
  LoopbackRobot a(LoopbackRobot::WeCom);
  LoopbackRobot b(LoopbackRobot::WeCom);
  Outbox o;
  Channel onlyWarnings = channelFor(b, ChannelType::WeCom, "b");
  onlyWarnings.events.fill(false);
  onlyWarnings.setWants(EventKind::Warning, true);
  o.sender.setChannels({channelFor(a, ChannelType::WeCom, "a"), onlyWarnings});
  o.sender.queue(dropsOf(3), kStart);
  o.sender.sendDue(kStart);
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 0u);
}

TEST(AlertSender, aSelfSignedHttpsRobotIsRefusedBeforeAnythingIsSent) {
  testing::TempFolder folder;
  const std::string cert = folder.file("cert.pem"), key = folder.file("key.pem");
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  int posts = 0;
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_content(R"({"errcode":0,"errmsg":"ok"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  Channel c;
  c.name = "tls";
  c.type = ChannelType::WeCom;
  c.url = "https://127.0.0.1:" + std::to_string(port) + "/cgi-bin/webhook/send?key=k";
  const SendResult refused = sendTestMessage(c, kStart);
  EXPECT_EQ(refused.verdict, SendVerdict::Refused);
  EXPECT_NE(refused.explanation.find("证书"), std::string::npos) << refused.explanation;

  // The same server, once its authority is trusted, takes the message: the refusal was the certificate's.
  setExtraCertificateAuthorityForTesting(cert);
  const SendResult trusted = sendTestMessage(c, kStart);
  setExtraCertificateAuthorityForTesting({});
  EXPECT_EQ(trusted.verdict, SendVerdict::Sent) << trusted.explanation;
  server.stop();
  t.join();
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace quorvane
