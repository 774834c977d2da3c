#include "alerts/alert_center.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "alerts/alert_outbox.h"
#include "alerts/day_summary.h"
#include "history/history_days.h"
#include "monitor/list_rows.h"
#include "support/captured_process.h"
#include "support/history_file.h"
#include "support/loopback_robot.h"
#include "support/scripted_http_server.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

using testing::LoopbackRobot;

Event dropOf(const std::string& title, std::int64_t at = 1'700'000'000'000) {
  Event e;
  e.kind = EventKind::Drop;
  e.at = at;
  e.items = {{title, "掉收录", "", std::nullopt, 0}};
  return e;
}

Channel robotChannel(const LoopbackRobot& robot, const std::string& name) {
  Channel c;
  c.name = name;
  c.type = ChannelType::WeCom;
  c.url = robot.url();
  return c;
}

bool received(LoopbackRobot& robot, const std::string& text) {
  for (const LoopbackRobot::Received& r : robot.received()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

bool logHas(std::vector<std::string>& log, AlertCenter& center, const std::string& words) {
  for (std::string& line : center.takeLog()) log.push_back(std::move(line));
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(words) != std::string::npos; });
}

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
  AlertCenter center(testing::historyFileIn(folder), AlertSettings{{robotChannel(wecom, "w")}, std::nullopt});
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
  EXPECT_FALSE(center.outboxTrouble().troubled());
}

// Each way the outbox can refuse a store: the events wait in memory, the
// trouble shows (since when, why) and is logged, storing is tried again, and
// once the file takes them again every event arrives.
TEST(AlertCenter, aStoreThatFailsIsRetriedShownAndLosesNothing) {
  struct Case {
    const char* why;
    bool needsDisk;
    std::function<void(const std::filesystem::path& db, testing::SmallDisk* disk)> spoil;
    std::function<void(const std::filesystem::path& db, testing::SmallDisk* disk)> mend;
  };
  std::unique_ptr<SQLite::Database> holder;
  // Beside the center's own connection, which may be writing just then.
  const auto renameTable = [](const std::filesystem::path& db, const std::string& from, const std::string& to) {
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    d.setBusyTimeout(5000);
    d.exec("ALTER TABLE " + from + " RENAME TO " + to);
  };
  const Case cases[] = {
      {"a lock held longer than the busy timeout", false,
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
      {"a history file whose outbox is not there for a while", false,
       [&](const std::filesystem::path& db, testing::SmallDisk*) { renameTable(db, "alert_outbox", "set_aside"); },
       [&](const std::filesystem::path& db, testing::SmallDisk*) { renameTable(db, "set_aside", "alert_outbox"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::unique_ptr<testing::SmallDisk> disk;
    testing::TempFolder folder;
    if (c.needsDisk) {
      disk = std::make_unique<testing::SmallDisk>("2m");
      if (!disk->mounted()) {
        std::fprintf(stderr, "skipped (mounting a small disk needs root): %s\n", c.why);
        continue;
      }
    }
    const std::filesystem::path db = (disk ? disk->path() : folder.path()) / "history.db";
    { AlertOutbox made(db); }  // the history makes its file before the alerts start
    LoopbackRobot wecom(LoopbackRobot::WeCom);
    AlertCenter center(db, AlertSettings{{robotChannel(wecom, "w")}, std::nullopt});
    c.spoil(db, disk.get());
    for (const char* title : {"第一件", "第二件", "第三件"}) center.notify(dropOf(title));
    ASSERT_TRUE(testing::waitUntil([&] { return center.outboxTrouble().troubled(); }, std::chrono::seconds(20)));
    const OutboxTrouble trouble = center.outboxTrouble();
    EXPECT_GT(trouble.sinceMs, 0);
    EXPECT_FALSE(trouble.why.empty());
    EXPECT_NE(outboxTroubleText(trouble).find("正在重试"), std::string::npos) << outboxTroubleText(trouble);
    std::vector<std::string> log;
    EXPECT_TRUE(logHas(log, center, "存不进"));
    c.mend(db, disk.get());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return received(wecom, "第一件") && received(wecom, "第二件") && received(wecom, "第三件"); },
        std::chrono::seconds(20)));
    ASSERT_TRUE(testing::waitUntil([&] { return !center.outboxTrouble().troubled(); }));
    EXPECT_GT(center.outboxTrouble().overMs, 0);
    EXPECT_EQ(center.outboxTrouble().held, 0);
    EXPECT_TRUE(logHas(log, center, "又能存进"));
    EXPECT_EQ(center.close(), "");
  }
}

TEST(AlertCenter, anOutboxThatCannotBeOpenedIsShownAtOnceAndUsedOnceItCanBe) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  const std::filesystem::path db = disk.path() / "history.db";
  { AlertOutbox made(db); }
  ASSERT_TRUE(disk.setReadOnly(true));
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  AlertCenter center(db, AlertSettings{{robotChannel(wecom, "w")}, std::nullopt});
  // Told before any event comes: not only when the file is first opened.
  ASSERT_TRUE(testing::waitUntil([&] { return center.outboxTrouble().troubled(); }));
  center.notify(dropOf("只读时的宝贝"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(center.outboxTrouble().held, 1);
  ASSERT_TRUE(disk.setReadOnly(false));
  ASSERT_TRUE(testing::waitUntil([&] { return received(wecom, "只读时的宝贝"); }, std::chrono::seconds(60)));
}

TEST(AlertCenter, closingDoesNotWaitForASendUnderWayAndStoresWhatCameMeanwhile) {
  // A webhook that holds the first message until the test lets it go (then
  // refuses it for now), and takes every later one.
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::atomic<int> posts{0};
  std::atomic<bool> release{false};
  server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (posts++ == 0) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = 500;
      return;
    }
    std::lock_guard lock(mutex);
    bodies.push_back(req.body);
    res.status = 200;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  testing::TempFolder folder;
  const std::filesystem::path db = testing::historyFileIn(folder);
  Channel c;
  c.name = "slow";
  c.type = ChannelType::Webhook;
  c.url = "http://127.0.0.1:" + std::to_string(port) + "/hook";
  {
    AlertCenter center(db, AlertSettings{{c}, std::nullopt});
    center.notify(dropOf("慢的时候之前"));
    ASSERT_TRUE(testing::waitUntil([&] { return posts.load() == 1; }));
    center.notify(dropOf("慢的时候一"));
    center.notify(dropOf("慢的时候二"));
    EXPECT_EQ(center.close(), "");
  }  // returns while the send hangs
  EXPECT_EQ(AlertOutbox(db).waiting("slow"), 3);
  release = true;
  {
    AlertCenter next(db, AlertSettings{{c}, std::nullopt});
    ASSERT_TRUE(testing::waitUntil([&] {
      std::lock_guard lock(mutex);
      return bodies.size() == 3;
    }));
  }
  std::string all;
  for (const std::string& b : bodies) all += b;
  for (const char* title : {"慢的时候之前", "慢的时候一", "慢的时候二"})
    EXPECT_NE(all.find(title), std::string::npos) << title;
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

void writeByHand(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(AlertCenter, anAlertsIniEditedByHandIsUsedWithoutARestartAndSavingItStartsAStoppedChannel) {
  testing::TempFolder folder;
  const std::filesystem::path db = folder.file("history.db");
  const std::filesystem::path ini = folder.file(kAlertsFileName);
  { AlertOutbox made(db); }
  LoopbackRobot a(LoopbackRobot::WeCom);
  LoopbackRobot b(LoopbackRobot::WeCom);
  const std::string first = "[channel.a]\ntype = wecom\nurl = " + a.url() + "\n";
  writeByHand(ini, first);
  AlertCenter center(db, ini);
  ASSERT_EQ(center.settings().channels.size(), 1u);

  const std::string both = first + "\n[channel.b]\ntype = wecom\nurl = " + b.url() + "\n";
  writeByHand(ini, both);
  ASSERT_TRUE(testing::waitUntil([&] { return center.settings().channels.size() == 2; }));
  std::vector<std::string> log;
  EXPECT_TRUE(logHas(log, center, "alerts.ini"));

  b.script(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  center.notify(dropOf("改过设置之后"));
  ASSERT_TRUE(testing::waitUntil([&] { return received(a, "改过设置之后") && b.count() == 1; }));
  const auto stopped = [&] {
    for (const ChannelStatus& s : center.statuses()) {
      if (s.name == "b") return s.stopped.has_value();
    }
    return false;
  };
  ASSERT_TRUE(testing::waitUntil(stopped));

  // Saved again by hand, unchanged: b tries again, and now the robot takes it.
  writeByHand(ini, both);
  ASSERT_TRUE(testing::waitUntil([&] { return b.count() == 2; }));
  ASSERT_TRUE(testing::waitUntil([&] { return !stopped(); }));
  EXPECT_TRUE(received(b, "改过设置之后"));

  // And saved through the center (the 提醒设置 tab's way), unchanged.
  b.script(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
  center.notify(dropOf("再一次"));
  ASSERT_TRUE(testing::waitUntil(stopped));
  ASSERT_TRUE(center.saveSettings(center.settings(), "b"));
  ASSERT_TRUE(testing::waitUntil([&] { return received(b, "再一次"); }));
  EXPECT_EQ(a.count(), 2u);  // a was never stopped, and sends nothing twice
}

TEST(AlertCenter, theDailySummaryIsScheduledHereWithTheOwnersFigures) {
  struct Figures : SummarySource {
    int asked = 0;
    SummaryFigures summaryFigures(std::chrono::system_clock::time_point) override {
      ++asked;
      return SummaryFigures{12, 8, 3, 1, 5, 2, std::nullopt};
    }
  } figures;
  LoopbackRobot wecom(LoopbackRobot::WeCom);
  testing::TempFolder folder;
  AlertCenter center(testing::historyFileIn(folder), AlertSettings{{robotChannel(wecom, "w")}, std::nullopt});
  const auto now = std::chrono::system_clock::now();
  center.tick(now, figures);
  EXPECT_EQ(figures.asked, 0);  // no summary set
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  AlertSettings s = center.settings();
  s.summaryMinute = tm.tm_hour * 60 + tm.tm_min;
  ASSERT_TRUE(center.saveSettings(s));
  center.tick(now, figures);
  center.tick(now + std::chrono::seconds(30), figures);
  EXPECT_EQ(figures.asked, 1);
  ASSERT_TRUE(testing::waitUntil([&] { return wecom.count() == 1; }));
  const std::string text = wecom.received()[0].text;
  EXPECT_NE(text.find("今日掉收录 5 个，首次收录 2 个"), std::string::npos) << text;
  EXPECT_NE(text.find("共 12 个"), std::string::npos) << text;
  center.tick(now + std::chrono::hours(24), figures);  // the next day's
  EXPECT_EQ(figures.asked, 2);
}

TEST(AlertCenter, theDaySummaryCountsTheDayFromTheHistoryNotSinceTheStart) {
  const std::chrono::system_clock::time_point now = fromEpochMs(1'700'000'000'000);
  const EpochMs today = dayStart(localDay(toEpochMs(now)));
  const auto row = [](ItemId id, EpochMs added, std::optional<EpochMs> indexed) {
    StoredRow r;
    r.item.id = id;
    r.item.title = "宝贝" + std::to_string(id);
    r.item.firstAdded = added;
    r.item.firstIndexed = indexed;
    r.item.lastKnown = indexed ? IndexState::Indexed : IndexState::NotIndexed;
    r.shown.state = 0;
    return r;
  };
  StoredList stored;
  stored.rows = {row(1, today - 3'600'000, today + 60'000),   // indexed today after 61 minutes
                 row(2, today - 7'200'000, today + 120'000),  // after 122 minutes
                 row(3, today - 86'400'000, today - 60'000),  // yesterday: not today's
                 row(4, today, std::nullopt)};
  stored.nextId = 5;
  ListRows rows;
  rows.restore(stored);
  const DayNumber day = localDay(toEpochMs(now));
  const std::vector<ListDay> days = {{day - 1, 9, 9, 7, 7}, {day, 3, 1, 4, 2}};
  const SummaryFigures f = daySummary(rows, days, now);
  EXPECT_EQ(f.total, 4);
  EXPECT_EQ(f.drops, 4);
  EXPECT_EQ(f.newlyIndexed, 2);
  EXPECT_EQ(f.medianTimeToIndexMs, (3'660'000 + 7'320'000) / 2);
  EXPECT_EQ(daySummary(rows, {}, now).drops, 0);  // no figures for the day: none
}

}  // namespace
}  // namespace quorvane
