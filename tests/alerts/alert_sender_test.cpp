#include "alerts/alert_sender.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "alerts/alert_message.h"
#include "alerts/message_plan.h"
#include "history/history_store.h"
#include "query/text.h"
#include "query/web_access.h"
#include "support/history_file.h"
#include "support/loopback_listener.h"
#include "support/loopback_robot.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/text_counts.h"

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

// A moment with both clocks at the same reading.
SendMoment both(std::int64_t ms) { return {ms, ms}; }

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
  o.sender.sendDue(both(kStart));
  o.sender.sendDue(both(kStart + 1000));
  o.sender.sendDue(both(kStart + 3'600'000));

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

TEST(AlertSender, aWrongSignatureStopsTheChannelSayingWhyOnceAWrongClockCannotExplainIt) {
  struct Case {
    LoopbackRobot::Platform platform;
    ChannelType type;
    const char* code;
    std::size_t sends;  // Feishu's one code for "signature or timestamp" is tried while the clock may be at fault
  };
  const Case cases[] = {{LoopbackRobot::DingTalk, ChannelType::DingTalk, "310000", 1},
                        {LoopbackRobot::Feishu, ChannelType::Feishu, "19021", kClockRetries}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LoopbackRobot robot(c.platform, "the-right-secret");
    Outbox o;
    o.sender.setChannels({channelFor(robot, c.type, "r", "a-wrong-secret")});
    o.sender.queue(dropsOf(1), kStart);
    for (std::int64_t t = kStart; t != 0;) t = o.sender.sendDue(both(t));
    o.sender.sendDue(both(kStart + 3'600'000));  // a stopped channel tries no more
    EXPECT_EQ(robot.count(), c.sends);
    const ChannelStatus s = o.sender.statuses().at(0);
    ASSERT_TRUE(s.stopped);
    EXPECT_NE(s.stopped->find(c.code), std::string::npos) << *s.stopped;
    EXPECT_NE(s.stopped->find("sign"), std::string::npos) << *s.stopped;
    EXPECT_EQ(s.stopped->find("a-wrong-secret"), std::string::npos);
    EXPECT_EQ(s.waiting, 1);  // kept for when the channel is mended
  }
}

TEST(AlertSender, aStoppedChannelSavedAgainUnchangedTriesAgain) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  wecom.script(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  Outbox o;
  const Channel c = channelFor(wecom, ChannelType::WeCom, "w");
  o.sender.setChannels({c});
  o.sender.queue(dropsOf(1), kStart);
  o.sender.sendDue(both(kStart));
  ASSERT_TRUE(o.sender.statuses().at(0).stopped);
  o.sender.setChannels({c});  // the same settings given again, not saved: still stopped
  o.sender.sendDue(both(kStart + 1000));
  EXPECT_EQ(wecom.count(), 1u);
  o.sender.setChannels({c}, {"w"});
  o.sender.sendDue(both(kStart + 2000));
  EXPECT_EQ(wecom.count(), 2u);
  const ChannelStatus s = o.sender.statuses().at(0);
  EXPECT_FALSE(s.stopped);
  EXPECT_EQ(s.waiting, 0);
}

TEST(AlertSender, thirtyEventsInAMinuteToDingTalkSendTwentyThenTheRestMerged) {
  LoopbackRobot ding(LoopbackRobot::DingTalk);
  Outbox o;
  o.sender.setChannels({channelFor(ding, ChannelType::DingTalk, "d")});
  for (int i = 0; i < 30; ++i) {
    const std::int64_t at = kStart + i * 1000;
    o.sender.queue(dropsOf(1, at, "第" + std::to_string(i) + "件"), at);
    o.sender.sendDue(both(at));
  }
  EXPECT_EQ(ding.count(), 20u);
  EXPECT_EQ(o.sender.sendDue(both(kStart + 59'000)), kStart + 60'000);
  EXPECT_EQ(ding.count(), 20u);
  o.sender.sendDue(both(kStart + 60'000));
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
    o.sender.sendDue(both(kStart + i));
  }
  EXPECT_EQ(feishu.count(), 5u);
  o.sender.sendDue(both(kStart + 1000));
  EXPECT_EQ(feishu.count(), 6u);
  EXPECT_NE(feishu.received().back().text.find("3 条"), std::string::npos);
}

TEST(AlertSender, dingTalkTooManyWaitsTenMinutesThenSendsTheMergedRest) {
  LoopbackRobot ding(LoopbackRobot::DingTalk);
  ding.script(200, R"({"errcode":130101,"errmsg":"send too fast, exceed 20 times per minute"})");
  Outbox o;
  o.sender.setChannels({channelFor(ding, ChannelType::DingTalk, "d")});
  o.sender.queue(dropsOf(1, kStart, "甲"), kStart);
  EXPECT_EQ(o.sender.sendDue(both(kStart)), kStart + 600'000);
  EXPECT_EQ(ding.count(), 1u);
  o.sender.queue(dropsOf(1, kStart + 60'000, "乙"), kStart + 60'000);
  for (std::int64_t t = kStart + 60'000; t < kStart + 600'000; t += 60'000) o.sender.sendDue(both(t));
  EXPECT_EQ(ding.count(), 1u);
  EXPECT_NE(o.sender.statuses().at(0).last.find("130101"), std::string::npos);
  o.sender.sendDue(both(kStart + 600'000));
  ASSERT_EQ(ding.count(), 2u);
  const std::string text = ding.received().back().text;
  EXPECT_NE(text.find("甲0"), std::string::npos);
  EXPECT_NE(text.find("乙0"), std::string::npos);
}

// Each retried case is answered twice the same way, then taken: DingTalk's -1 then 0 delivers.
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
      {"too many at once", LoopbackRobot::WeCom, ChannelType::WeCom, 200,
       R"({"errcode":45033,"errmsg":"api concurrent out of limit"})", false, "45033"},
      {"bad key", LoopbackRobot::WeCom, ChannelType::WeCom, 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})",
       true, "93000"},
      {"DingTalk busy", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200, R"({"errcode":-1,"errmsg":"系统繁忙"})",
       false, "钉钉繁忙"},
      {"DingTalk refuses the clock", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200,
       R"({"errcode":310000,"errmsg":"invalid timestamp, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]"})",
       false, "时间"},
      {"DingTalk's signature advice speaks of the timestamp", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200,
       R"({"errcode":310000,"errmsg":"description:机器人发送签名不匹配;solution:请确认签名和生成签名的时间戳必须都放在调用的网址中"})",
       true, "加签"},
      {"DingTalk keyword", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200,
       R"({"errcode":310000,"errmsg":"keywords not in content"})", true, "关键词"},
      {"token gone", LoopbackRobot::DingTalk, ChannelType::DingTalk, 200,
       R"({"errcode":300001,"errmsg":"token is not exist"})", true, "token is not exist"},
      {"Feishu keyword", LoopbackRobot::Feishu, ChannelType::Feishu, 200,
       R"({"code":19024,"msg":"Key Words Not Found"})", true, "19024"},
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
    const std::int64_t next = o.sender.sendDue(both(kStart));
    const ChannelStatus s = o.sender.statuses().at(0);
    EXPECT_NE(s.last.find(c.shown), std::string::npos) << s.last;
    EXPECT_EQ(s.stopped.has_value(), c.stops);
    EXPECT_EQ(s.waiting, 1);
    if (c.stops) continue;
    EXPECT_EQ(next, kStart + 60'000);
    o.sender.sendDue(both(kStart + 59'999));
    EXPECT_EQ(robot.count(), 1u);
    EXPECT_EQ(o.sender.sendDue(both(kStart + 60'000)), kStart + 60'000 + 120'000);  // doubled
    EXPECT_EQ(robot.count(), 2u);
    o.sender.sendDue(both(kStart + 180'000));  // the robot takes it now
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
  EXPECT_EQ(o.sender.sendDue(both(kStart)), kStart + 60'000);
  EXPECT_FALSE(o.sender.statuses().at(0).stopped);
  EXPECT_NE(o.sender.statuses().at(0).last.find("连不上"), std::string::npos);
  o.sender.sendDue(both(kStart + kGiveUpAfterMs + 1));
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
  o.sender.sendDue(both(kStart));
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 0u);
}

using testing::occurrences;
using testing::repeated;

TEST(AlertSender, aBacklogOfFortyLongTitleDropsToAWeComTextRobotArrivesWhole) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  Outbox o;
  o.sender.setChannels({channelFor(wecom, ChannelType::WeCom, "w")});
  const std::string stem = repeated("夏季新款纯棉短袖T恤男士宽松圆领半袖打底衫", 4);
  for (int i = 0; i < 40; ++i)
    o.sender.queue(dropsOf(1, kStart + i, stem + "第" + std::to_string(i) + "件"), kStart + i);
  // The robot fails the third message: what it carried waits, nothing else is sent again.
  wecom.script(200, R"({"errcode":0,"errmsg":"ok"})");
  wecom.script(200, R"({"errcode":0,"errmsg":"ok"})");
  wecom.script(502, "bad gateway");
  EXPECT_EQ(o.sender.sendDue(both(kStart + 100)), kStart + 100 + 60'000);
  const int waiting = o.sender.statuses().at(0).waiting;
  EXPECT_GT(waiting, 0);
  EXPECT_LT(waiting, 40);
  o.sender.sendDue(both(kStart + 100 + 60'000));
  EXPECT_EQ(o.sender.statuses().at(0).waiting, 0);

  std::vector<LoopbackRobot::Received> got = wecom.received();
  ASSERT_GT(got.size(), 3u);
  got.erase(got.begin() + 2);  // the refused one
  std::string all;
  for (const LoopbackRobot::Received& r : got) {
    EXPECT_LE(r.text.size(), kWeComTextLimit);
    EXPECT_TRUE(isValidUtf8(r.text));
    EXPECT_EQ(r.text.rfind("Quorvane", 0), 0u);
    all += r.text + "\n";
  }
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(occurrences(all, stem + "第" + std::to_string(i) + "件0\xE2\x81\xA9"), 1u) << i;
  EXPECT_TRUE(wecom.refusals().empty());
}

TEST(AlertSender, anEventLongerThanTheRateAllowsGoesOnWhereItStoppedAndLeavesWhenWhole) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  Outbox o;
  o.sender.setChannels({channelFor(wecom, ChannelType::WeCom, "w")});
  // Eight titles of 6,000 bytes: more parts than the twenty a minute WeCom takes.
  const Event long8 = dropsOf(8, kStart, repeated("棉", 2000));
  o.sender.queue(long8, kStart);
  EXPECT_EQ(o.sender.sendDue(both(kStart)), kStart + 60'000);
  EXPECT_EQ(wecom.count(), 20u);
  EXPECT_EQ(o.sender.statuses().at(0).waiting, 1);  // not whole yet
  o.sender.sendDue(both(kStart + 60'000));
  EXPECT_EQ(o.sender.statuses().at(0).waiting, 0);

  const std::vector<LoopbackRobot::Received> got = wecom.received();
  EXPECT_EQ(got.size(), planMessages({long8}, kWeComTextLimit).size());  // no part twice
  std::size_t cotton = 0;
  for (const LoopbackRobot::Received& r : got) {
    EXPECT_LE(r.text.size(), kWeComTextLimit);
    EXPECT_TRUE(isValidUtf8(r.text));
    cotton += occurrences(r.text, "棉");
  }
  EXPECT_EQ(cotton, 8u * 2000u);  // no character lost
  EXPECT_NE(got.back().text.find("棉7"), std::string::npos);
}

// A message the platform accepted is never sent again, however long the
// outbox cannot let its row go (the file busy beyond the wait, a full disk):
// the acceptance is kept apart from the row's deletion, which is tried again
// each round until it works; a long event's parts go once each all the same.
TEST(AlertSender, whatAPlatformAcceptedIsNeverSentAgainWhileItsRowCannotBeDeleted) {
  struct Case {
    const char* why;
    bool needsDisk;
    std::function<void(const std::filesystem::path& db, testing::SmallDisk* disk)> spoil;
    std::function<void(const std::filesystem::path& db, testing::SmallDisk* disk)> mend;
  };
  std::unique_ptr<SQLite::Database> holder;
  const Case cases[] = {
      {"a write lock held longer than the outbox waits", false,
       [&](const std::filesystem::path& db, testing::SmallDisk*) {
         holder = std::make_unique<SQLite::Database>(db.string(), SQLite::OPEN_READWRITE);
         holder->exec("BEGIN IMMEDIATE");
       },
       [&](const std::filesystem::path&, testing::SmallDisk*) {
         holder->exec("COMMIT");
         holder.reset();
       }},
      {"a full disk", true, [](const std::filesystem::path&, testing::SmallDisk* disk) { disk->fill(); },
       [](const std::filesystem::path&, testing::SmallDisk* disk) { disk->empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::unique_ptr<testing::SmallDisk> disk;
    testing::TempFolder folder;
    if (c.needsDisk) {
      disk = std::make_unique<testing::SmallDisk>("4m");
      if (!disk->mounted()) {
        std::fprintf(stderr, "skipped (mounting a small disk needs root): %s\n", c.why);
        continue;
      }
    }
    const std::filesystem::path db = (disk ? disk->path() : folder.path()) / "history.db";
    { HistoryStore(db).markSound(); }
    LoopbackRobot wecom(LoopbackRobot::WeCom);
    AlertOutbox outbox(db);
    AlertSender sender(outbox);
    sender.setChannels({channelFor(wecom, ChannelType::WeCom, "w")});
    // A short event, and one long enough for several parts.
    const std::vector<Event> events{dropsOf(1, kStart, "短的"), dropsOf(3, kStart, repeated("棉", 2000))};
    for (const Event& e : events) sender.queue(e, kStart);
    const std::size_t messages = planMessages(events, kWeComTextLimit).size();
    ASSERT_GT(messages, 3u);

    c.spoil(db, disk.get());
    const std::int64_t next = sender.sendDue(both(kStart));
    EXPECT_EQ(wecom.count(), messages) << "everything went once";
    EXPECT_GT(next, kStart) << "the deletion is tried again later, not at once";
    EXPECT_LE(next, kStart + kFirstRetryMs);
    EXPECT_EQ(sender.statuses().at(0).waiting, 2) << "the rows are still in the outbox";
    // A minute later the deletion still fails: nothing goes again.
    sender.sendDue(both(kStart + 60'000));
    EXPECT_EQ(wecom.count(), messages);
    const std::vector<std::string> log = sender.takeLog();
    ASSERT_EQ(log.size(), 1u) << "the trouble is told once";
    EXPECT_NE(log[0].find("待发队列读写出错"), std::string::npos) << log[0];

    c.mend(db, disk.get());
    sender.sendDue(both(kStart + 4 * 60'000));
    EXPECT_EQ(sender.statuses().at(0).waiting, 0) << "deleted once the outbox lets it";
    sender.sendDue(both(kStart + 3'600'000));
    EXPECT_EQ(wecom.count(), messages);
    EXPECT_TRUE(wecom.refusals().empty());
  }
}

TEST(AlertSender, anUnreadableRowIsSetAsideWithALogLineAndBlocksNothing) {
  LoopbackRobot a(LoopbackRobot::WeCom);
  LoopbackRobot b(LoopbackRobot::WeCom);
  Outbox o;
  o.sender.setChannels({channelFor(a, ChannelType::WeCom, "a"), channelFor(b, ChannelType::WeCom, "b")});
  const std::vector<std::string> bad = {R"({"version":"1"})", R"({"version":1,"event":7,"time_ms":1,"items":[]})",
                                        "not json"};
  {
    SQLite::Database db(o.folder.file("history.db"), SQLite::OPEN_READWRITE);
    SQLite::Statement q(db,
                        "INSERT INTO alert_outbox(channel, event, created_ms, attempts, next_try_ms) "
                        "VALUES('a', ?, ?, 0, 0)");
    for (const std::string& text : bad) {
      q.bind(1, text);
      q.bind(2, kStart);
      q.exec();
      q.reset();
    }
  }
  o.sender.queue(dropsOf(1, kStart, "读得出的"), kStart);
  o.sender.sendDue(both(kStart));
  ASSERT_EQ(a.count(), 1u);
  EXPECT_NE(a.received()[0].text.find("读得出的0"), std::string::npos);
  EXPECT_EQ(b.count(), 1u);
  for (const ChannelStatus& s : o.sender.statuses()) EXPECT_EQ(s.waiting, 0) << s.name;
  const std::vector<std::string> log = o.sender.takeLog();
  ASSERT_EQ(log.size(), bad.size());
  EXPECT_NE(log[0].find("读不出来"), std::string::npos) << log[0];
  std::ifstream aside(o.folder.file("alerts-set-aside.txt"));
  const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  for (const std::string& text : bad) EXPECT_NE(kept.find(text), std::string::npos) << text;
}

TEST(AlertSender, waitsFollowTheSteadyClockWhateverTheWallClockDoes) {
  constexpr std::int64_t kSteady = 5'000'000;
  constexpr std::int64_t kHour = 3'600'000;
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  wecom.script(502, "bad gateway");
  wecom.script(200, R"({"errcode":45009,"errmsg":"api freq out of limit"})");
  Outbox o;
  o.sender.setChannels({channelFor(wecom, ChannelType::WeCom, "w")});
  o.sender.queue(dropsOf(1), kStart);
  EXPECT_EQ(o.sender.sendDue({kSteady, kStart}), kSteady + 60'000);
  // The wall clock is stepped back an hour: the retry still comes a minute later, and so does the end of the hold.
  EXPECT_EQ(o.sender.sendDue({kSteady + 60'000, kStart - kHour}), kSteady + 120'000);
  EXPECT_EQ(wecom.count(), 2u);
  o.sender.sendDue({kSteady + 120'000, kStart - kHour + 60'000});
  EXPECT_EQ(wecom.count(), 3u);
  EXPECT_EQ(o.sender.statuses().at(0).waiting, 0);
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

  // The scheme in any case is TLS: the refusal is the certificate's, never a plain fetch of "http://HTTPS…".
  for (const char* scheme : {"https://", "HTTPS://", "Https://"}) {
    SCOPED_TRACE(scheme);
    Channel c;
    c.name = "tls";
    c.type = ChannelType::WeCom;
    c.url = std::string(scheme) + "127.0.0.1:" + std::to_string(port) + "/cgi-bin/webhook/send?key=k";
    ASSERT_FALSE(channelProblem(c));
    const SendResult refused = sendTestMessage(c, kStart);
    EXPECT_EQ(refused.verdict, SendVerdict::Refused);
    EXPECT_NE(refused.explanation.find("证书"), std::string::npos) << refused.explanation;

    // The same server, once its authority is trusted, takes the message: the refusal was the certificate's.
    setExtraCertificateAuthorityForTesting(cert);
    const SendResult trusted = sendTestMessage(c, kStart);
    setExtraCertificateAuthorityForTesting({});
    EXPECT_EQ(trusted.verdict, SendVerdict::Sent) << trusted.explanation;
  }
  server.stop();
  t.join();
  EXPECT_EQ(posts, 3);
}

}  // namespace
}  // namespace quorvane
