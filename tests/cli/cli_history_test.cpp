// The command line and the history: reading commands that never write it, an
// import that is one transaction, and a monitor that waits out a lock another
// program holds on the history without losing a check.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <random>

#include "cli_fixture.h"
#include "earlier_layouts.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "support/journaled_list.h"
#include "support/small_disk.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Cli;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The history's files in the data folder, each with its bytes.
std::map<std::string, std::string> historyFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // SQLite's own beside-files of a reader are no part of the history.
    if (name.rfind("history.db", 0) == 0 && name.find("-shm") == std::string::npos &&
        name.find("-wal") == std::string::npos) {
      files[name] = readAll(entry.path());
    }
  }
  return files;
}

TEST_F(Cli, readingCommandsNeverCreateMigrateOrMoveTheHistory) {
  const auto readEverything = [&](const char* what, int code) {
    SCOPED_TRACE(what);
    const Run list = run({"list"});
    EXPECT_EQ(list.code, code) << list.err;
    const Run exported = run({"export", folder.file("out.csv").string()});
    EXPECT_EQ(exported.code, code) << exported.err;
    const Run settings = run({"settings"});
    EXPECT_EQ(settings.code, code) << settings.err;
    run({"history", "甲款"});
    return list;
  };
  // No history yet: an empty list, and no file made for it.
  const Run empty = readEverything("no history", 0);
  EXPECT_NE(empty.out.find("共0个宝贝"), std::string::npos) << empty.out;
  EXPECT_FALSE(fs::exists(dataFolder() / "history.db"));

  // A history of an earlier version is read as it is, and stays as it is.
  fs::create_directories(dataFolder());
  {
    HistoryStore live(folder.file("live.db"));
    testing::StoreJournal journal(live);
    ListRows rows;
    rows.setJournal(&journal);
    rows.replace({"甲款", "乙款"}, 1'700'000'000'000);
    rows.applyCheck(0, testing::found("36"), 1'700'000'100'000);
    rows.setJournal(nullptr);
  }
  writeEarlierLayout(folder.file("live.db"), dataFolder() / "history.db", 2);
  const auto before = historyFiles(dataFolder());
  const Run earlier = readEverything("an earlier layout", 0);
  EXPECT_NE(earlier.out.find("共2个宝贝：已收录 1 个"), std::string::npos) << earlier.out;
  const Run history = run({"history", "甲款"});
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.out.find("已收录\t36"), std::string::npos) << history.out;
  EXPECT_EQ(historyFiles(dataFolder()), before) << "not brought up to date, not put aside";
  EXPECT_EQ(HistoryReader(dataFolder() / "history.db").layout(), 2);

  // A damaged file is said so, and left for the program that holds the folder to deal with.
  fs::remove_all(dataFolder());
  fs::create_directories(dataFolder());
  std::ofstream(dataFolder() / "history.db", std::ios::binary) << std::string(8192, 'x');
  const auto damaged = historyFiles(dataFolder());
  readEverything("a damaged file", 2);
  EXPECT_EQ(historyFiles(dataFolder()), damaged) << "not moved aside";
}

std::vector<std::string> manyTitles(const std::string& stem, int n) {
  std::vector<std::string> titles;
  for (int i = 0; i < n; ++i) titles.push_back(stem + std::to_string(i) + " 2013秋冬新款韩版修身显瘦连衣裙");
  return titles;
}

// An import killed at any moment or stopped by a full disk leaves the list it
// was to replace whole.
TEST_F(Cli, anImportKilledOrOnAFullDiskLeavesTheListAsItWas) {
  ASSERT_EQ(run({"import", titleFile({"原来的甲", "原来的乙"})}).code, 0);
  const std::string big = titleFile(manyTitles("新", 150'000));
  std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto importing = start({"import", big});
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 900));
    importing->signal(SIGKILL);
    importing->wait(10s);
    const StoredList list = HistoryReader(dataFolder() / "history.db").loadList();
    ASSERT_TRUE(list.rows.size() == 2 || list.rows.size() == 150'000) << list.rows.size();
    if (list.rows.size() == 150'000) {
      EXPECT_EQ(list.rows.back().item.title, "新149999 2013秋冬新款韩版修身显瘦连衣裙");
      ASSERT_EQ(run({"import", titleFile({"原来的甲", "原来的乙"})}).code, 0);
    }
  }

  testing::SmallDisk disk("3m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  dataHomeAt = disk.path();
  ASSERT_EQ(run({"import", titleFile({"原来的甲", "原来的乙"})}).code, 0);
  const Run full = run({"import", big});
  EXPECT_EQ(full.code, 2);
  EXPECT_NE(full.err.find("收录记录写不进去"), std::string::npos) << full.err;
  const Run list = run({"list"});
  EXPECT_NE(list.out.find("共2个宝贝"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("原来的乙"), std::string::npos) << list.out;
}

// Another program holds the history's write lock for longer than the busy
// timeout while the monitor runs: it says when the trouble begins and ends,
// keeps every check meanwhile, and ends with 0 on SIGTERM with all of them written.
TEST_F(Cli, monitorWaitsOutALockHeldByAnotherProgramAndRecordsEveryCheck) {
  ASSERT_EQ(run({"import", titleFile({"稳的一", "稳的二", "稳的三", "稳的四"})}).code, 0);
  ASSERT_EQ(run({"settings", "interval", "5"}).code, 0);
  auto monitor = start({"monitor"}, 60);  // a minute is a second: a pass every five seconds
  const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return site.searchTargets().size() >= 4; }, 30s)) << monitor->err();
  std::this_thread::sleep_for(500ms);  // the first pass written
  {
    SQLite::Database other(dataFolder() / "history.db", SQLite::OPEN_READWRITE, 10'000);
    other.exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(waitFor([&] { return monitor->out().find("收录记录写不进去") != std::string::npos; }, 30s))
        << monitor->out() << monitor->err();
    std::this_thread::sleep_for(3s);  // longer than the busy timeout once more
    other.exec("COMMIT");
  }
  ASSERT_TRUE(waitFor([&] { return monitor->out().find("收录记录又能写入了") != std::string::npos; }, 30s))
      << monitor->out();
  // Between two passes, so that no search is half made.
  const std::size_t searched = site.searchTargets().size();
  ASSERT_TRUE(waitFor([&] { return site.searchTargets().size() >= searched + 4; }, 30s));
  std::this_thread::sleep_for(1s);
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0) << monitor->err();
  const std::string out = monitor->out();
  EXPECT_EQ(out.find("收录记录写不进去"), out.rfind("收录记录写不进去")) << "told once: " << out;
  SQLite::Database db(dataFolder() / "history.db");
  EXPECT_EQ(db.execAndGet("SELECT SUM(checks) FROM items").getInt64(),
            static_cast<std::int64_t>(site.searchTargets().size()))
      << "every check of the run is in the history";
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM checks").getInt64(),
            static_cast<std::int64_t>(site.searchTargets().size()));
}

}  // namespace
}  // namespace quorvane
