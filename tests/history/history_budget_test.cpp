// The history file within its size budget and its retention: what makes room
// is the oldest single checks; what the history keeps for ever (state
// changes, drops, first indexings, list membership, daily figures) stays whole.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/settings.h"
#include "seeded_history.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::kDay;
using testing::passCheck;
using testing::wandering;

const std::string kBudgetKey(settingEntry(Setting::HistorySizeMb).key);
const std::string kKeepKey(settingEntry(Setting::KeepChecksDays).key);

// The largest the file and its log were while it ran, looked at every few milliseconds.
class DiskWatch {
 public:
  explicit DiskWatch(std::filesystem::path file) : m_file(std::move(file)), m_thread([this] { watch(); }) {}
  ~DiskWatch() { stop(); }
  std::int64_t stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak.load();
  }

 private:
  void watch() {
    while (!m_stop) {
      m_peak = std::max(m_peak.load(), historyDiskBytes(m_file));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::filesystem::path m_file;
  std::atomic<bool> m_stop{false};
  std::atomic<std::int64_t> m_peak{0};
  std::thread m_thread;
};

// The same checks written into two files: one through the writer with a budget, one kept whole.
struct TwoFiles {
  testing::TempFolder folder;
  std::filesystem::path budgeted = folder.file("budgeted.db"), whole = folder.file("whole.db");
};

void feed(ListRows& rows, int checks, EpochMs from, const std::function<void(int)>& every = {}) {
  for (int n = 0; n < checks; ++n) {
    const int row = n % rows.count();
    passCheck(rows, row, wandering(row, n / rows.count()), from + n * 1000LL);
    if (every) every(n);
  }
}

TEST(HistoryBudget, theFileKeepsWithinItsBudgetWhileChecksKeepComingAndWhatIsKeptForEverStaysWhole) {
  TwoFiles f;
  constexpr long long kBudgetMb = 2;
  constexpr std::int64_t kBudget = kBudgetMb << 20;
  const EpochMs from = toEpochMs(std::chrono::system_clock::now()) - 2 * kDay;
  std::vector<std::string> titles;
  for (int i = 0; i < 120; ++i) titles.push_back("2013秋冬新款韩版修身显瘦连衣裙 款" + std::to_string(i));
  {
    HistoryStore whole(f.whole);
    testing::StoreJournal journal(whole);
    ListRows rows;
    rows.setJournal(&journal);
    whole.writeBatch([&] {
      rows.replace(titles, from - 1000);
      feed(rows, 100'000, from);
    });
    rows.setJournal(nullptr);
  }
  std::int64_t peak = 0;
  {
    auto store = std::make_unique<HistoryStore>(f.budgeted);
    store->setSetting(kBudgetKey, std::to_string(kBudgetMb));
    store->markSound();
    HistoryWriter writer(std::move(store));
    ListRows rows;
    rows.setJournal(&writer);
    DiskWatch watch(f.budgeted);
    rows.replace(titles, from - 1000);
    // As fast as the writer takes them, far faster than a second apart.
    feed(rows, 100'000, from, [&](int n) {
      if (n % 5000 == 4999) writer.flush();
    });
    writer.settle();
    rows.setJournal(nullptr);
    peak = watch.stop();
    EXPECT_FALSE(writer.trouble().failing) << writer.trouble().why;
  }
  EXPECT_LE(historyDiskBytes(f.budgeted), kBudget) << "the file and its log within the budget";
  EXPECT_LE(peak, 2 * kBudget) << "and never twice as much on the way";

  HistoryReader budgeted(f.budgeted), whole(f.whole);
  const testing::Snapshot a = testing::snapshotOf(budgeted), b = testing::snapshotOf(whole);
  ASSERT_EQ(a.list.rows.size(), b.list.rows.size());
  std::size_t keptChecks = 0;
  for (std::size_t i = 0; i < a.list.rows.size(); ++i) {
    SCOPED_TRACE(a.list.rows[i].item.title);
    EXPECT_EQ(a.list.rows[i].item, b.list.rows[i].item) << "drops and first indexing kept";
    EXPECT_EQ(a.timelines[i].changes, b.timelines[i].changes) << "every state change kept";
    EXPECT_EQ(a.timelines[i].membership, b.timelines[i].membership);
    EXPECT_EQ(a.timelines[i].totals, b.timelines[i].totals) << "every check counted";
    keptChecks += a.checks[i].size();
    // What is kept of an item's checks is its newest.
    ASSERT_LE(a.checks[i].size(), b.checks[i].size());
    EXPECT_TRUE(
        std::equal(a.checks[i].begin(), a.checks[i].end(), b.checks[i].end() - static_cast<long>(a.checks[i].size())));
  }
  EXPECT_EQ(a.days, b.days) << "every daily figure kept";
  EXPECT_LT(keptChecks, 100'000u) << "single checks went to make room";
  EXPECT_GT(keptChecks, 5'000u) << "but only as many as the budget needed";
  SQLite::Database db(f.budgeted);
  const std::int64_t oldestKept = db.execAndGet("SELECT MIN(at) FROM checks").getInt64();
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM checks").getInt64(),
            SQLite::Database(f.whole)
                .execAndGet("SELECT COUNT(*) FROM checks WHERE at >= " + std::to_string(oldestKept))
                .getInt64())
      << "the oldest went first, whatever their item";
}

// The budget is taken from the file when the writer starts and whenever it is
// changed: through the writer, or by another program writing the setting.
TEST(HistoryBudget, aSmallerBudgetIsTakenUpAtOnceAndTheFileShrinksToIt) {
  testing::TempFolder folder;
  const auto file = folder.file("history.db");
  testing::seed(file, 50, 2000, toEpochMs(std::chrono::system_clock::now()) - 3 * kDay, 2500);
  const std::int64_t before = historyDiskBytes(file);
  ASSERT_GT(before, 3 << 20);
  for (const bool throughTheWriter : {true, false}) {
    SCOPED_TRACE(throughTheWriter ? "through the writer" : "by another program");
    const long long megabytes = throughTheWriter ? 3 : 2;
    auto store = std::make_unique<HistoryStore>(file);
    store->markSound();
    HistoryWriter writer(std::move(store));
    writer.settle();
    if (throughTheWriter) {
      writer.settingChanged(kBudgetKey, std::to_string(megabytes));
    } else {
      HistoryStore(file).setSetting(kBudgetKey, std::to_string(megabytes));
    }
    for (int i = 0; i < 2000 && historyDiskBytes(file) > (megabytes << 20); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writer.settle();
    EXPECT_LE(historyDiskBytes(file), megabytes << 20);
    EXPECT_EQ(writer.budgetBytes(), megabytes << 20);
  }
}

// What is kept for ever alone is more than the budget: every single check
// goes, nothing else, and the writer rests instead of trying for ever.
TEST(HistoryBudget, aBudgetTooSmallForWhatIsKeptForEverLetsOnlyTheChecksGo) {
  testing::TempFolder folder;
  const auto file = folder.file("history.db");
  {
    HistoryStore store(file);
    testing::StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    std::vector<std::string> titles;
    for (int i = 0; i < 6000; ++i) titles.push_back(std::string(120, 'x') + std::to_string(i));
    store.writeBatch([&] {
      rows.replace(titles, 1'000'000);
      feed(rows, 24'000, 2'000'000);
    });
    rows.setJournal(nullptr);
    store.setSetting(kBudgetKey, "1");
  }
  const std::int64_t changes = SQLite::Database(file).execAndGet("SELECT COUNT(*) FROM changes").getInt64();
  {
    auto store = std::make_unique<HistoryStore>(file);
    store->markSound();
    HistoryWriter writer(std::move(store));
    writer.settle();
    const std::int64_t steps = writer.upkeepSteps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writer.upkeepSteps(), steps) << "at rest";
  }
  SQLite::Database db(file);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM checks").getInt64(), 0);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM changes").getInt64(), changes);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM items").getInt64(), 6000);
  EXPECT_EQ(db.execAndGet("SELECT SUM(checks) FROM list_days").getInt64(), 24'000);
}

TEST(HistoryBudget, oldChecksGoByTheRetentionInStepsWhileChecksKeepComing) {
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
    // 60 items checked 150 times, minutes apart, from 60 days back.
    testing::seed(file, 60, 150, now - 60 * kDay, 60'000);
    testing::Snapshot before;
    {
      HistoryStore store(file);
      before = testing::snapshotOf(store);
    }
    // The choice is in the file before the writer starts, as the program keeps it.
    HistoryStore(file).setSetting(kKeepKey, c.keep);
    std::int64_t steps = 0;
    int recent = 0;
    {
      auto store = std::make_unique<HistoryStore>(file);
      store->markSound();
      HistoryWriter writer(std::move(store));
      ListRows rows;
      rows.restore(HistoryStore(file).loadList());
      rows.setJournal(&writer);
      // Checks keep coming while the writer sweeps.
      for (int n = 0; n < 300; ++n, ++recent) {
        rows.applyCheck(n % 60, testing::outcomeOf(CheckVerdict::Indexed), now - 1000 + n);
        if (n % 50 == 0) writer.flush();
      }
      writer.settle();
      rows.setJournal(nullptr);
      if (c.oldOnesGo) {
        // A window the sweep had passed may have had checks since; the next sweep takes their old ones.
        writer.settingChanged(kKeepKey, c.keep);
        writer.settle();
      }
      EXPECT_FALSE(writer.trouble().failing) << writer.trouble().why;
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
    for (std::size_t i = 0; i < before.list.rows.size(); ++i) {
      const ItemTimeline t = store.timelineOf(before.list.rows[i].item.id);
      EXPECT_EQ(t.totals.checks, 150 + 5) << "every check ever made is counted";
      const std::vector<StateChange>& changes = before.timelines[i].changes;
      EXPECT_EQ(std::vector<StateChange>(t.changes.begin(), t.changes.begin() + static_cast<long>(changes.size())),
                changes)
          << "state changes always kept";
      EXPECT_EQ(t.lastChecks.size(), static_cast<std::size_t>(kLastChecksKept));
    }
  }
}

}  // namespace
}  // namespace quorvane
