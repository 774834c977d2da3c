#include "alerts/alert_center.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "alerts/alert_outbox.h"
#include "support/captured_process.h"
#include "support/history_file.h"
#include "support/loopback_robot.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

using testing::LoopbackRobot;

TEST(AlertCenter, medianAndSummaryTime) {
  const std::pair<std::vector<std::int64_t>, std::optional<std::int64_t>> medians[] = {
      {{}, std::nullopt}, {{5}, 5}, {{9, 1, 5}, 5}, {{4, 1, 3, 2}, 2}};
  for (const auto& [times, median] : medians) EXPECT_EQ(medianOf(times), median);

  struct Case {
    const char* why;
    std::optional<int> at;
    int now;
    int lastDay;
    bool due;
  };
  const Case cases[] = {
      {"no summary set", std::nullopt, 1200, 0, false},
      {"before the time", 21 * 60, 21 * 60 - 1, 0, false},
      {"at the time", 21 * 60, 21 * 60, 0, true},
      {"later the same day, not yet sent", 21 * 60, 23 * 60, 20240101, true},
      {"already sent today", 21 * 60, 23 * 60, 20240102, false},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryDue(c.at, c.now, 20240102, c.lastDay), c.due) << c.why;
}

TEST(AlertCenter, notifyQueuesAndItsWorkerSends) {
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  testing::TempFolder folder;
  Channel c;
  c.name = "w";
  c.type = ChannelType::WeCom;
  c.url = wecom.url();
  AlertCenter center(testing::historyFileIn(folder), AlertSettings{{c}, std::nullopt});
  Event e;
  e.kind = EventKind::Recovered;
  e.at = 1'700'000'000'000;
  e.items = {{"回来的宝贝", "已收录", "3", std::nullopt, 0}};
  center.notify(e);
  ASSERT_TRUE(testing::waitUntil([&] { return wecom.count() == 1; }));
  EXPECT_NE(wecom.received()[0].text.find("回来的宝贝"), std::string::npos);
  ASSERT_TRUE(testing::waitUntil([&] {
    const auto s = center.statuses();
    return s.size() == 1 && s[0].waiting == 0 && !s[0].last.empty();
  }));
}

TEST(AlertCenter, closingDoesNotWaitForASendUnderWay) {
  // A webhook that takes the message and answers only when the test lets it.
  httplib::Server server;
  std::atomic<bool> arrived{false};
  std::atomic<bool> release{false};
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.status = 500;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  testing::TempFolder folder;
  Channel c;
  c.name = "slow";
  c.type = ChannelType::Webhook;
  c.url = "http://127.0.0.1:" + std::to_string(port) + "/hook";
  {
    AlertCenter center(testing::historyFileIn(folder), AlertSettings{{c}, std::nullopt});
    Event e;
    e.kind = EventKind::Warning;
    e.text = "w";
    center.notify(e);
    ASSERT_TRUE(testing::waitUntil([&] { return arrived.load(); }));
  }  // returns while the send hangs; the message stays for the next start
  AlertOutbox look(folder.file("history.db"));
  EXPECT_EQ(look.waiting("slow"), 1);
  release = true;
  server.stop();
  serving.join();
}

TEST(AlertCenter, theOutboxSurvivesKillAndTheNextStartSendsIt) {
  testing::TempFolder folder;
  const std::string db = testing::historyFileIn(folder);
  testing::ScriptedHttpServer silent({{testing::silence()}});
  const std::string hung = "http://127.0.0.1:" + std::to_string(silent.port()) + "/robot/send?access_token=t";

  // Spawned, not forked: a fork of this threaded process may stop in the
  // sanitizer's locks before it ever runs the child.
  testing::CapturedProcess child(QUORVANE_ALERT_KILL_CHILD, {db, hung}, {}, folder.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(
      testing::waitUntil([&] { return child.out().find("queued") != std::string::npos; }, std::chrono::seconds(60)))
      << child.err();
  child.signal(SIGKILL);
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), -100 - SIGKILL);

  LoopbackRobot ding(LoopbackRobot::DingTalk);
  Channel c;
  c.name = "ding";
  c.type = ChannelType::DingTalk;
  c.url = ding.url();
  AlertCenter center(db, AlertSettings{{c}, std::nullopt});
  ASSERT_TRUE(testing::waitUntil([&] { return ding.count() == 1; }));
  const std::string text = ding.received()[0].text;
  EXPECT_NE(text.find("被杀前的宝贝0"), std::string::npos);
  EXPECT_NE(text.find("等 30 个"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
