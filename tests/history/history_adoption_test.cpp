// Files of earlier layouts and restored backups: their data is taken into a
// file of this layout in steps, and then means what the same checks mean when
// this version keeps them from the start.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "earlier_layouts.h"
#include "history/history_backup.h"
#include "history/history_days.h"
#include "seeded_history.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::kDay;
using testing::Snapshot;

// The first layout kept no answer class: its checks get the one their verdict tells.
template <typename T>
std::vector<T> answersAsFirstAdopted(std::vector<T> v) {
  for (T& x : v) x.answer = x.verdict == CheckVerdict::Failed ? 0 : static_cast<int>(x.verdict);
  return v;
}

bool sourcesLeft(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".earlier-") != std::string::npos) return true;
  }
  return false;
}

void expectSameHistory(const Snapshot& got, const Snapshot& live, int layout) {
  ASSERT_EQ(got.list.rows.size(), live.list.rows.size());
  ASSERT_EQ(got.timelines.size(), live.timelines.size());
  const bool first = layout == 1;
  for (std::size_t i = 0; i < got.list.rows.size(); ++i) {
    SCOPED_TRACE(live.list.rows[i].item.title);
    EXPECT_EQ(got.list.rows[i].item, live.list.rows[i].item) << "first indexed, drops: as they were";
    EXPECT_EQ(got.list.rows[i].shown, live.list.rows[i].shown);
    const ItemTimeline& a = got.timelines[i];
    const ItemTimeline& b = live.timelines[i];
    EXPECT_EQ(a.changes, first ? answersAsFirstAdopted(b.changes) : b.changes) << "every state change";
    EXPECT_EQ(a.membership, b.membership);
    EXPECT_EQ(a.totals, b.totals) << "every check counted";
    EXPECT_EQ(a.days, b.days);
    EXPECT_EQ(a.lastChecks, first ? answersAsFirstAdopted(b.lastChecks) : b.lastChecks);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(got.days, live.days) << "the list's daily figures as they were written live";
}

class HistoryAdoption : public ::testing::Test {
 protected:
  // A history of ten days kept live, and the same written as an earlier version wrote it.
  void SetUp() override {
    live = folder.path() / "live";
    fs::create_directories(live);
    const EpochMs now = toEpochMs(std::chrono::system_clock::now());
    // 97 rounds: the adoption's steps end inside items as well as between them.
    testing::seed(live / kHistoryFileName, 60, 97, now - 10 * kDay, 10 * kDay / (60 * 97));
    expected = testing::readFolder(live);
    ASSERT_FALSE(expected.days.empty());
    int drops = 0;
    for (const StoredRow& r : expected.list.rows) drops += r.item.drops;
    ASSERT_GT(drops, 0) << "the history holds drops";
  }
  fs::path earlier(int layout) {
    const fs::path where = folder.path() / ("v" + std::to_string(layout));
    fs::create_directories(where);
    writeEarlierLayout(live / kHistoryFileName, where / kHistoryFileName, layout);
    return where;
  }

  testing::TempFolder folder;
  fs::path live;
  Snapshot expected;
};

TEST_F(HistoryAdoption, anEarlierFileMeansWhatTheSameChecksMeanWhenKeptLive) {
  for (int layout : {1, 2, 3}) {
    SCOPED_TRACE("a file of version " + std::to_string(layout));
    const fs::path where = earlier(layout);
    {
      SQLite::Database db(where / kHistoryFileName, SQLite::OPEN_READWRITE);
      db.exec(
          "CREATE TABLE alert_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, event TEXT NOT "
          "NULL, created_ms INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, next_try_ms INTEGER NOT NULL);"
          "INSERT INTO alert_outbox (channel, event, created_ms, next_try_ms) VALUES ('店铺群', '{}', 1, 1)");
    }
    {
      OpenedHistory opened = openHistory(where, std::chrono::system_clock::now());
      ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
      EXPECT_EQ(opened.list.rows.size(), expected.list.rows.size()) << "the list is back at once";
      EXPECT_EQ(opened.store->schemaVersion(), kHistorySchemaVersion);
      EXPECT_TRUE(opened.store->adoption().active) << "the rest comes in steps";
      EXPECT_TRUE(sourcesLeft(where));
    }
    testing::settleFolder(where);
    expectSameHistory(testing::readFolder(where), expected, layout);
    EXPECT_FALSE(sourcesLeft(where)) << "the earlier file is gone once taken in";
    SQLite::Database db(where / kHistoryFileName);
    EXPECT_EQ(db.execAndGet("SELECT channel FROM alert_outbox").getString(), "店铺群") << "alerts still to send";
    EXPECT_EQ(db.execAndGet("PRAGMA auto_vacuum").getInt(), 2) << "a new file, that gives free pages back";
  }
}

// The same in the smallest steps: each step ends at a few checks, inside an
// item's checks as often as not.
TEST_F(HistoryAdoption, inTheSmallestStepsTheSameComesOut) {
  for (int layout : {2, 3}) {
    SCOPED_TRACE("a file of version " + std::to_string(layout));
    const fs::path where = earlier(layout);
    {
      OpenedHistory opened = openHistory(where, std::chrono::system_clock::now());
      ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
      int steps = 0;
      for (AdoptionProgress p = opened.store->adoption(); p.active; ++steps) {
        p = opened.store->adoptStep(7);
        ASSERT_LT(steps, 100'000);
      }
      EXPECT_GT(steps, 500);
    }
    expectSameHistory(testing::readFolder(where), expected, layout);
  }
}

// Checks go on while the earlier file is taken in: what comes after the
// start stays as it was written, what came before joins it.
TEST_F(HistoryAdoption, checksMadeWhileAFileIsTakenInAreKeptBesideWhatItHeld) {
  const fs::path where = earlier(2);
  OpenedHistory opened = openHistory(where, std::chrono::system_clock::now());
  ListRows rows;
  rows.restore(std::move(opened.list));
  HistoryWriter writer(std::move(opened.store));
  rows.setJournal(&writer);
  const EpochMs now = toEpochMs(std::chrono::system_clock::now());
  for (int i = 0; i < 60; ++i) testing::passCheck(rows, i, CheckVerdict::Indexed, now + i);
  writer.settle();
  rows.setJournal(nullptr);
  EXPECT_FALSE(writer.adoptionProgress().active);
  for (std::size_t i = 0; i < expected.list.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const ItemTimeline t = writer.timelineOf(expected.list.rows[i].item.id);
    EXPECT_EQ(t.totals.checks, expected.timelines[i].totals.checks + 1);
    EXPECT_EQ(std::vector<StateChange>(t.changes.begin(),
                                       t.changes.begin() + static_cast<long>(expected.timelines[i].changes.size())),
              expected.timelines[i].changes)
        << "what the earlier file meant comes first";
    const bool wasIndexed = expected.timelines[i].changes.back().verdict == CheckVerdict::Indexed;
    EXPECT_EQ(t.changes.size(), expected.timelines[i].changes.size() + (wasIndexed ? 0 : 1))
        << "the check after the start is a change only when it differs from the item's last one";
  }
}

// What a file of an earlier version cannot tell: when an item that is off the
// list left it, and whether an item left and came back. It is taken to have
// been on the list from its first adding until just after its last check.
TEST_F(HistoryAdoption, itemsOffTheListOfAnEarlierFileLeftAfterTheirLastCheck) {
  const fs::path where = folder.path() / "left";
  fs::create_directories(where);
  {
    HistoryStore store(folder.path() / "left-live.db");
    testing::StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    rows.replace({"留下", "离开"}, 1000 * kDay);
    testing::passCheck(rows, 0, CheckVerdict::Indexed, 1001 * kDay);
    testing::passCheck(rows, 1, CheckVerdict::Indexed, 1001 * kDay + 5);
    setClockForTesting([] { return fromEpochMs(1003 * kDay); });
    rows.remove({1});
    setClockForTesting({});
    rows.setJournal(nullptr);
  }
  writeEarlierLayout(folder.path() / "left-live.db", where / kHistoryFileName, 2);
  testing::settleFolder(where);
  HistoryReader reader(where / kHistoryFileName);
  const StoredList list = reader.loadList();
  ASSERT_EQ(list.offList.size(), 1u);
  EXPECT_EQ(reader.timelineOf(list.offList[0].item.id).membership,
            (std::vector<MembershipChange>{{1000 * kDay, true}, {1001 * kDay + 6, false}}));
  EXPECT_EQ(reader.timelineOf(list.rows[0].item.id).membership, (std::vector<MembershipChange>{{1000 * kDay, true}}));
}

TEST_F(HistoryAdoption, aBackupIsRestoredIntoTheProgramsOwnSchemaOrRefusedLeavingTheHistoryAsItWas) {
  const fs::path good = folder.file("good.db");
  ASSERT_EQ(backupHistory(live / kHistoryFileName, good), "");
  const auto variant = [&](const char* name, const std::string& sql) {
    const fs::path file = folder.file(name);
    fs::copy_file(good, file);
    SQLite::Database(file, SQLite::OPEN_READWRITE).exec(sql);
    return file;
  };
  const fs::path trigger =
      variant("trigger.db",
              "CREATE TABLE IF NOT EXISTS alert_outbox (id INTEGER PRIMARY KEY, x); "
              "CREATE TRIGGER eat_alerts AFTER INSERT ON alert_outbox BEGIN DELETE FROM alert_outbox; END; "
              "CREATE TRIGGER wipe AFTER UPDATE ON items BEGIN DELETE FROM items; END;");
  const fs::path view = variant("view.db", "CREATE VIEW everything AS SELECT * FROM items;");
  const fs::path extra = variant("extra.db", "CREATE TABLE strangers (x); CREATE INDEX by_title ON items(title);");
  const fs::path missing = variant("missing.db", "ALTER TABLE checks DROP COLUMN reason;");
  const fs::path noTable = variant("no-table.db", "DROP TABLE membership;");
  const fs::path viewInPlace =
      variant("view-in-place.db", "DROP TABLE settings; CREATE VIEW settings AS SELECT 'a' AS name, 'b' AS value;");
  const fs::path later = variant("later.db", "PRAGMA user_version = 99;");
  const fs::path damaged = folder.file("damaged.db");
  fs::copy_file(good, damaged);
  {
    // Garbage over the pages after the first: a database header with broken tables.
    std::FILE* f = std::fopen(damaged.c_str(), "r+b");
    std::fseek(f, 4096 + 100, SEEK_SET);
    const std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  const fs::path old = earlier(2) / kHistoryFileName;

  struct Case {
    fs::path file;
    BackupVerdict verdict;
  };
  const Case cases[] = {
      {good, BackupVerdict::Good},          {trigger, BackupVerdict::Good},
      {view, BackupVerdict::Good},          {extra, BackupVerdict::Good},
      {old, BackupVerdict::Good},           {missing, BackupVerdict::NotHistory},
      {noTable, BackupVerdict::NotHistory}, {viewInPlace, BackupVerdict::NotHistory},
      {later, BackupVerdict::Newer},        {damaged, BackupVerdict::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // The history restored into: something else, with an alert waiting to be sent.
    const fs::path here = folder.path() / ("into-" + c.file.filename().string());
    fs::create_directories(here);
    testing::seed(here / kHistoryFileName, 3, 4, 5'000'000, 60'000);
    SQLite::Database(here / kHistoryFileName, SQLite::OPEN_READWRITE)
        .exec("INSERT INTO alert_outbox (channel, event, created_ms, next_try_ms) VALUES ('店铺群', '{}', 1, 1)");
    const Snapshot before = testing::readFolder(here);

    EXPECT_EQ(checkBackup(c.file).verdict, c.verdict) << checkBackup(c.file).why;
    const std::string why = restoreHistory(c.file, here / kHistoryFileName, std::chrono::system_clock::now());
    if (c.verdict != BackupVerdict::Good) {
      EXPECT_NE(why, "");
      const Snapshot after = testing::readFolder(here);
      EXPECT_EQ(after.list.rows.size(), before.list.rows.size()) << "the history as it was";
      EXPECT_EQ(after.checks, before.checks);
      EXPECT_EQ(after.days, before.days);
      continue;
    }
    ASSERT_EQ(why, "");
    testing::settleFolder(here);
    expectSameHistory(testing::readFolder(here), expected, 2);
    SQLite::Database db(here / kHistoryFileName, SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')").getInt(), 0)
        << "nothing of the backup's schema comes with it";
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('strangers', 'by_title')").getInt(), 0);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM alert_outbox").getInt(), 1) << "the outbox is there, as it was";
    db.exec("INSERT INTO alert_outbox (channel, event, created_ms, next_try_ms) VALUES ('店铺群', '{}', 2, 2)");
    db.exec("UPDATE items SET title = title");
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM alert_outbox").getInt(), 2) << "no trigger eats alerts";
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM items").getInt(), static_cast<int>(expected.list.rows.size()));
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(HistoryBackup, aBackupMadeWhileChecksAreWrittenIsWholeAndConsistent) {
  testing::TempFolder folder;
  const auto file = folder.file("history.db");
  testing::seed(file, 40, 30, toEpochMs(std::chrono::system_clock::now()) - 5 * testing::kDay, 60'000);
  auto store = std::make_unique<HistoryStore>(file);
  store->markSound();
  HistoryWriter writer(std::move(store));
  ListRows rows;
  rows.restore(HistoryStore(file).loadList());
  rows.setJournal(&writer);
  std::atomic<bool> done{false};
  std::string why = "not run";
  std::thread backup([&] {
    why = backupHistory(file, folder.file("copy.db"));
    done = true;
  });
  // A pass goes on meanwhile.
  for (EpochMs at = toEpochMs(std::chrono::system_clock::now()); !done.load(); ++at) {
    const int row = static_cast<int>(at % 40);
    rows.applyCheck(row, testing::outcomeOf(testing::wandering(row, static_cast<int>(at))), at);
  }
  backup.join();
  rows.setJournal(nullptr);
  writer.flush();
  EXPECT_EQ(why, "");
  EXPECT_FALSE(std::filesystem::exists(folder.file("copy.db-wal"))) << "one file to carry away";
  ASSERT_EQ(checkBackup(folder.file("copy.db")).verdict, BackupVerdict::Good);
  SQLite::Database copy(folder.file("copy.db"));
  // One moment: every check in the copy is counted in its daily figures and its items' counts, and no more.
  const std::int64_t checks = copy.execAndGet("SELECT COUNT(*) FROM checks").getInt64();
  EXPECT_EQ(checks, copy.execAndGet("SELECT SUM(checks) FROM list_days").getInt64());
  EXPECT_EQ(checks, copy.execAndGet("SELECT SUM(checks) FROM items").getInt64());
  EXPECT_GE(checks, 40 * 30);
}

}  // namespace
}  // namespace quorvane
