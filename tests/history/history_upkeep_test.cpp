// What the history keeps for ever (state changes, daily figures), how files of
// earlier versions come to keep them, and how old single checks go.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/settings.h"
#include "history/history_backup.h"
#include "history/history_days.h"
#include "history/history_writer.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"

namespace quorvane {

// Readable failures.
void PrintTo(const StateChange& c, std::ostream* os) {
  *os << "{at " << c.at << ", verdict " << static_cast<int>(c.verdict) << ", answer " << c.answer << ", count "
      << c.count << (c.dropped ? ", dropped}" : "}");
}
void PrintTo(const CheckRecord& c, std::ostream* os) {
  *os << "{item " << c.item << ", at " << c.at << ", verdict " << static_cast<int>(c.verdict) << ", answer " << c.answer
      << (c.dropped ? ", dropped}" : "}");
}
void PrintTo(const ListDay& d, std::ostream* os) {
  *os << "{day " << d.day << ": " << d.indexed << "/" << d.notIndexed << ", -" << d.dropped << " +" << d.newlyIndexed
      << "}";
}
void PrintTo(const TrendDay& d, std::ostream* os) {
  *os << "{day " << d.day << ": " << d.indexed << "/" << d.notIndexed << ", -" << d.dropped << " +" << d.newlyIndexed
      << "}";
}

namespace {

using testing::outcomeOf;

constexpr EpochMs kDay = 24LL * 3600 * 1000;

// A verdict for check n of item i that wanders: long runs, misses that are
// confirmed (drops) and misses that are not, failures in between.
CheckVerdict wandering(int i, int n) {
  const int phase = (n + i * 7) % 23;
  if (phase == 5 + i % 3) return CheckVerdict::Failed;
  if (i % 5 == 4) return CheckVerdict::NotIndexed;  // never indexed
  if (phase < 3 + i % 4) return CheckVerdict::NotIndexed;
  if (phase == 15 && i % 2 == 0) return CheckVerdict::NotIndexed;  // a single miss, recovered next time
  return CheckVerdict::Indexed;
}

// Writes `checks` checks of each of `items` items as the list does, `every` ms
// apart from `from`, into a store of the given layout; drops are confirmed
// as a pass confirms them.
void seed(const std::filesystem::path& file, int layout, int items, int checks, EpochMs from, EpochMs every) {
  HistoryStore store(file, layout);
  StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  store.writeBatch([&] {
    std::vector<std::string> titles;
    for (int i = 0; i < items; ++i) titles.push_back("宝贝" + std::to_string(i));
    rows.replace(titles, from - 1000);
    EpochMs at = from;
    for (int n = 0; n < checks; ++n) {
      for (int i = 0; i < items; ++i, at += every) {
        const auto applied = rows.applyCheck(i, outcomeOf(wandering(i, n)), at);
        if (applied && applied->confirmedMiss) rows.confirmDrop(i, at);
      }
    }
  });
  rows.setJournal(nullptr);
  store.markSound();
}

struct Snapshot {
  StoredList list;
  std::vector<std::vector<CheckRecord>> checks;
  std::vector<ItemTimeline> timelines;
  std::vector<ListDay> days;
};

Snapshot snapshotOf(HistoryStore& store) {
  Snapshot s;
  s.list = store.loadList();
  for (const StoredRow& r : s.list.rows) {
    s.checks.push_back(store.checksOf(r.item.id));
    s.timelines.push_back(store.timelineOf(r.item.id));
  }
  s.days = store.listDays(0);
  return s;
}

// Opens the file as the program does and lets its writer do all its upkeep.
Snapshot settled(const std::filesystem::path& file) {
  {
    auto store = std::make_unique<HistoryStore>(file);
    store->markSound();
    HistoryWriter writer(std::move(store));
    writer.settle();
    EXPECT_FALSE(writer.failed()) << writer.failure();
  }
  HistoryStore store(file);
  return snapshotOf(store);
}

// The state changes of checks, counted here without the store: a verdict
// unlike the one before it, or a drop.
std::vector<StateChange> changesOf(const std::vector<CheckRecord>& checks) {
  std::vector<StateChange> out;
  int before = 0;
  for (const CheckRecord& c : checks) {
    if (static_cast<int>(c.verdict) != before || c.dropped)
      out.push_back({c.at, c.verdict, c.answer, c.count, c.dropped});
    before = static_cast<int>(c.verdict);
  }
  return out;
}

// The first layout kept no answer class: its migration gives each check the one its verdict tells.
template <typename T>
std::vector<T> answersAsFirstMigrated(std::vector<T> v) {
  for (T& x : v) x.answer = x.verdict == CheckVerdict::Failed ? 0 : static_cast<int>(x.verdict);
  return v;
}

class HistoryUpkeepTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
};

TEST_F(HistoryUpkeepTest, anEarlierFileMeansAfterItsMigrationWhatTheSameChecksMeanWhenKeptLive) {
  const char* seedTool = QUORVANE_HISTORY_SEED;
  const std::string now = std::to_string(toEpochMs(std::chrono::system_clock::now()));
  const auto seedFile = [&](const std::string& name, int layout) {
    const std::filesystem::path where = folder.path() / name;
    const std::string command = std::string(seedTool) + " --layout " + std::to_string(layout) + " --now " + now + " " +
                                where.string() + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return where / "history.db";
  };
  const std::filesystem::path live = seedFile("live", kHistorySchemaVersion);
  Snapshot expected;
  {
    HistoryStore store(live);
    expected = snapshotOf(store);
  }
  ASSERT_FALSE(expected.days.empty());
  EXPECT_TRUE(std::any_of(expected.list.rows.begin(), expected.list.rows.end(), [](const StoredRow& r) {
    return r.item.drops > 0;
  })) << "the seeded history holds a drop";

  for (int layout : {1, 2}) {
    SCOPED_TRACE("a file of version " + std::to_string(layout));
    const std::filesystem::path old = seedFile("v" + std::to_string(layout), layout);
    Snapshot before;
    {
      HistoryStore store(old, layout);
      ASSERT_EQ(store.schemaVersion(), layout);
      before = snapshotOf(store);
    }
    const Snapshot after = settled(old);
    EXPECT_EQ(SQLite::Database(old).execAndGet("PRAGMA user_version").getInt(), kHistorySchemaVersion);
    ASSERT_EQ(after.list.rows.size(), before.list.rows.size());
    for (std::size_t i = 0; i < after.list.rows.size(); ++i) {
      SCOPED_TRACE(before.list.rows[i].item.title);
      EXPECT_EQ(after.list.rows[i].item, before.list.rows[i].item) << "first indexed, drops: as before";
      EXPECT_EQ(after.list.rows[i].shown, before.list.rows[i].shown);
      const auto& live = expected.timelines[i];
      const bool first = layout == 1;
      EXPECT_EQ(after.timelines[i].changes,
                first ? answersAsFirstMigrated(changesOf(before.checks[i])) : changesOf(before.checks[i]))
          << "every state change, counted apart";
      EXPECT_EQ(after.timelines[i].changes, first ? answersAsFirstMigrated(live.changes) : live.changes)
          << "as a file kept live has them";
      EXPECT_EQ(after.timelines[i].days, live.days);
      EXPECT_EQ(after.timelines[i].lastChecks, first ? answersAsFirstMigrated(live.lastChecks) : live.lastChecks);
    }
    EXPECT_EQ(after.days, expected.days) << "the list's daily figures as they were written live";
  }
}

TEST_F(HistoryUpkeepTest, oldChecksGoInStepsWhileChecksKeepComingAndWhatTheyMeantStays) {
  struct Case {
    const char* name;
    const char* keep;  // the setting's value
    bool oldOnesGo;
  };
  const Case cases[] = {
      {"kept 30 days", "30", true},
      {"kept 365 days: 60 days old is young enough", "365", false},
      {"kept always", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder here;
    const auto file = here.file("history.db");
    const EpochMs now = toEpochMs(std::chrono::system_clock::now());
    // 60 items checked 150 times a day apart from 60 days back... minutes apart.
    seed(file, kHistorySchemaVersion, 60, 150, now - 60 * kDay, 60'000);
    Snapshot before;
    {
      HistoryStore store(file);
      before = snapshotOf(store);
    }
    // The choice is in the file before the writer starts, as the program keeps it:
    // a writer that learnt it only later may already have swept by the default.
    HistoryStore(file).setSetting(std::string(settingSpec(Setting::KeepChecksDays).key), c.keep);
    std::int64_t steps = 0;
    int recent = 0;
    {
      auto store = std::make_unique<HistoryStore>(file);
      store->markSound();
      HistoryWriter writer(std::move(store));
      ListRows rows;
      rows.restore(HistoryStore(file).loadList());
      rows.setJournal(&writer);
      writer.settingChanged(std::string(settingSpec(Setting::KeepChecksDays).key), c.keep);
      // Checks keep coming while the writer sweeps.
      for (int n = 0; n < 300; ++n, ++recent) {
        rows.applyCheck(n % 60, outcomeOf(CheckVerdict::Indexed), now - 1000 + n);
        if (n % 50 == 0) writer.flush();
      }
      writer.settle();
      rows.setJournal(nullptr);
      if (c.oldOnesGo) {
        // A window the sweep had passed may have had checks since; the next sweep takes their old ones.
        EXPECT_LE(HistoryStore(file).checksOf(rows.row(0)->item.id).size(), 105u);
        writer.settingChanged(std::string(settingSpec(Setting::KeepChecksDays).key), c.keep);
        writer.settle();
      }
      EXPECT_FALSE(writer.failed()) << writer.failure();
      steps = writer.upkeepSteps();
    }
    HistoryStore store(file);
    SQLite::Database db(file);
    const std::int64_t left = db.execAndGet("SELECT COUNT(*) FROM checks").getInt64();
    if (c.oldOnesGo) {
      EXPECT_EQ(left, 60 * kLastChecksKept) << "each item's last checks only: the 5 recent and 95 old";
      EXPECT_GT(steps, 3) << "in many small steps";
      EXPECT_EQ(db.execAndGet("PRAGMA freelist_count").getInt(), 0) << "free pages given back";
    } else {
      EXPECT_EQ(left, 60 * 150 + recent);
    }
    EXPECT_EQ(db.execAndGet("PRAGMA auto_vacuum").getInt(), 2);
    for (std::size_t i = 0; i < before.list.rows.size(); ++i) {
      const ItemId id = before.list.rows[i].item.id;
      const ItemTimeline t = store.timelineOf(id);
      std::vector<StateChange> changes = before.timelines[i].changes;
      int counted = 0;
      for (const ItemDay& d : t.days) counted += d.checks;
      EXPECT_EQ(counted, 150 + 5) << "daily figures count every check ever made";
      EXPECT_EQ(std::vector<StateChange>(t.changes.begin(), t.changes.begin() + static_cast<long>(changes.size())),
                changes)
          << "state changes always kept";
      EXPECT_EQ(t.lastChecks.size(), static_cast<std::size_t>(kLastChecksKept));
    }
  }
}

// The trend, counted here from the list as a window shows it at each day's
// end, against the one drawn from the daily figures.
TEST_F(HistoryUpkeepTest, theTrendGivesEachDayTheFiguresTheListShowedThatDay) {
  const auto file = folder.file("history.db");
  const DayNumber today = localDay(toEpochMs(std::chrono::system_clock::now()));
  const DayNumber firstDay = today - 20;
  std::vector<TrendDay> counted;
  {
    HistoryStore store(file);
    StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    std::vector<std::string> titles;
    for (int i = 0; i < 12; ++i) titles.push_back("宝贝" + std::to_string(i));
    rows.replace(titles, dayStart(firstDay));
    for (DayNumber day = firstDay; day <= today; ++day) {
      TrendDay t;
      t.day = day;
      // Day 7 has no checks: it carries the day before.
      for (int n = 0; day != firstDay + 7 && n < 4; ++n) {
        for (int i = 0; i < 12; ++i) {
          const EpochMs at = dayStart(day) + 3600'000 * (n * 5 + 1) + i;
          const bool wasIndexed = rows.row(i)->item.lastKnown == IndexState::Indexed;
          const auto applied = rows.applyCheck(i, outcomeOf(wandering(i, (day - firstDay) * 4 + n)), at);
          if (!wasIndexed && rows.row(i)->item.lastKnown == IndexState::Indexed) ++t.newlyIndexed;
          if (applied && applied->confirmedMiss && rows.confirmDrop(i, at)) ++t.dropped;
        }
      }
      for (int i = 0; i < 12; ++i) {
        t.indexed += rows.row(i)->item.lastKnown == IndexState::Indexed;
        t.notIndexed += rows.row(i)->item.lastKnown == IndexState::NotIndexed;
      }
      if (t.indexed + t.notIndexed > 0) t.indexedShare = static_cast<double>(t.indexed) / (t.indexed + t.notIndexed);
      counted.push_back(t);
    }
    rows.setJournal(nullptr);
  }
  HistoryStore store(file);
  const std::vector<TrendDay> drawn = trendFigures(store.listDays(today - 400), today, 21);
  EXPECT_EQ(drawn, counted);
  int drops = 0;
  for (const TrendDay& t : drawn) drops += t.dropped;
  EXPECT_GT(drops, 0) << "the history holds drops";

  const std::vector<TrendDay> week = trendFigures(store.listDays(today - 400), today, 7);
  EXPECT_EQ(week, std::vector<TrendDay>(counted.end() - 7, counted.end())) << "a shorter span ends on the same day";
  const std::vector<TrendDay> year = trendFigures(store.listDays(today - 400), today, 365);
  ASSERT_EQ(year.size(), 365u);
  EXPECT_FALSE(year.front().indexedShare) << "nothing known before the first figures";
}

TEST_F(HistoryUpkeepTest, aBackupMadeWhileChecksAreWrittenIsWholeAndConsistent) {
  const auto file = folder.file("history.db");
  seed(file, kHistorySchemaVersion, 40, 30, toEpochMs(std::chrono::system_clock::now()) - 5 * kDay, 60'000);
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
    rows.applyCheck(static_cast<int>(at % 40), outcomeOf(wandering(static_cast<int>(at % 40), static_cast<int>(at))),
                    at);
  }
  backup.join();
  rows.setJournal(nullptr);
  writer.flush();
  EXPECT_EQ(why, "");
  EXPECT_FALSE(std::filesystem::exists(folder.file("copy.db-wal"))) << "one file to carry away";
  ASSERT_EQ(checkBackup(folder.file("copy.db")).verdict, BackupVerdict::Good);
  SQLite::Database copy(folder.file("copy.db"));
  // One moment: every check in the copy is counted in its daily figures and no more.
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM checks").getInt64(),
            copy.execAndGet("SELECT SUM(checks) FROM item_days").getInt64());
  EXPECT_GE(copy.execAndGet("SELECT COUNT(*) FROM checks").getInt64(), 40 * 30);
}

TEST_F(HistoryUpkeepTest, onlyASoundBackupOfThisOrAnEarlierVersionIsRestored) {
  const auto good = folder.file("good.db");
  seed(good, kHistorySchemaVersion, 5, 10, 1'000'000, 60'000);
  const auto old = folder.file("old.db");
  seed(old, 2, 5, 10, 1'000'000, 60'000);
  const auto later = folder.file("later.db");
  seed(later, kHistorySchemaVersion, 2, 2, 1'000'000, 60'000);
  SQLite::Database(later, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
  const auto damaged = folder.file("damaged.db");
  std::filesystem::copy_file(good, damaged);
  {
    // Garbage over the pages after the first: a database header with broken tables.
    std::FILE* f = std::fopen(damaged.c_str(), "r+b");
    std::fseek(f, 4096 + 100, SEEK_SET);
    const std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  const auto text = folder.file("titles.txt");
  std::FILE* f = std::fopen(text.c_str(), "wb");
  std::fputs("宝贝一\n宝贝二\n", f);
  std::fclose(f);
  const auto foreign = folder.file("foreign.db");
  SQLite::Database(foreign, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE t (x)");

  struct Case {
    std::filesystem::path file;
    BackupVerdict verdict;
  };
  const Case cases[] = {
      {good, BackupVerdict::Good},       {old, BackupVerdict::Good},     {later, BackupVerdict::Newer},
      {damaged, BackupVerdict::Damaged}, {text, BackupVerdict::Damaged}, {foreign, BackupVerdict::NotHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const BackupCheck check = checkBackup(c.file);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(backupRefusal(check).empty(), c.verdict == BackupVerdict::Good);
  }

  // A restore over a live file that another connection keeps open (the alert outbox's).
  const auto live = folder.file("history.db");
  seed(live, kHistorySchemaVersion, 3, 3, 5'000'000, 60'000);
  SQLite::Database other(live, SQLite::OPEN_READWRITE);
  other.exec("CREATE TABLE IF NOT EXISTS alert_outbox (id INTEGER PRIMARY KEY)");
  for (const auto& from : {good, old}) {
    SCOPED_TRACE(from.filename().string());
    Snapshot expected;
    {
      HistoryStore store(from, 2);
      expected = snapshotOf(store);
    }
    EXPECT_EQ(restoreHistory(from, live), "");
    const Snapshot after = settled(live);
    ASSERT_EQ(after.list.rows.size(), expected.list.rows.size());
    for (std::size_t i = 0; i < after.list.rows.size(); ++i) {
      EXPECT_EQ(after.list.rows[i].item, expected.list.rows[i].item);
      EXPECT_EQ(after.checks[i], expected.checks[i]);
    }
    EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM items").getInt(), static_cast<int>(expected.list.rows.size()))
        << "a connection left open sees the restored file";
  }
}

}  // namespace
}  // namespace quorvane
