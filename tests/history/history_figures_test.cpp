// What the history keeps for ever and draws from: the list's daily figures
// (the list of each day, whatever was imported, removed or added since), each
// item's strip, and counts that hold a day of one check a second.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "history/history_days.h"
#include "history/item_strip.h"
#include "history/list_replay.h"
#include "seeded_history.h"
#include "support/temp_folder.h"

namespace quorvane {

void PrintTo(const TrendDay& d, std::ostream* os) {
  *os << "{day " << d.day << ": " << d.indexed << "/" << d.notIndexed << ", -" << d.dropped << " +" << d.newlyIndexed
      << "}";
}

namespace {

using testing::kDay;
using testing::passCheck;
using testing::wandering;

// A list that changes over three weeks: an import, removals, adds, a new
// import that brings some titles back; checked a few times a day. The
// figures of each day are counted from the list as a window shows it at the
// day's end, and the history must give the same.
struct ChangingList {
  std::vector<TrendDay> counted;
  std::vector<int> checksOfDay;
  DayNumber first = 0, last = 0;
};

ChangingList keepAChangingList(HistoryStore& store) {
  ChangingList out;
  out.last = localDay(toEpochMs(std::chrono::system_clock::now())) - 1;
  out.first = out.last - 20;
  testing::StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  const auto titles = [](int from, int to) {
    std::vector<std::string> t;
    for (int i = from; i < to; ++i) t.push_back("宝贝" + std::to_string(i));
    return t;
  };
  rows.replace(titles(0, 12), dayStart(out.first) + 1000);
  for (DayNumber day = out.first; day <= out.last; ++day) {
    const int d = day - out.first;
    const EpochMs morning = dayStart(day) + 3600'000;
    // The list changes in the morning, before the checks.
    setClockForTesting([morning] { return fromEpochMs(morning); });
    if (d == 4) rows.remove({1, 2, 3});
    if (d == 7) rows.append(titles(20, 25), morning);
    if (d == 11) rows.replace(titles(2, 10), morning);  // items 0, 1 and the added ones leave; 2 and 3 come back
    if (d == 15) rows.append(titles(0, 2), morning);    // and these come back as well
    if (d == 18) rows.remove({0});
    setClockForTesting({});
    TrendDay t;
    t.day = day;
    int checks = 0;
    // Day 9 has no checks: it carries the day before.
    for (int n = 0; d != 9 && n < 3; ++n) {
      for (int r = 0; r < rows.count(); ++r) {
        const EpochMs at = morning + 3600'000 * (n * 5 + 1) + r;
        const int id = static_cast<int>(rows.row(r)->item.id);
        const bool wasIndexed = rows.row(r)->item.lastKnown == IndexState::Indexed;
        const auto applied = rows.applyCheck(r, testing::outcomeOf(wandering(id, d * 3 + n)), at);
        ++checks;
        if (!wasIndexed && rows.row(r)->item.lastKnown == IndexState::Indexed) ++t.newlyIndexed;
        if (applied && applied->confirmedMiss && rows.confirmDrop(r, at)) ++t.dropped;
      }
    }
    for (int r = 0; r < rows.count(); ++r) {
      t.indexed += rows.row(r)->item.lastKnown == IndexState::Indexed;
      t.notIndexed += rows.row(r)->item.lastKnown == IndexState::NotIndexed;
    }
    if (t.indexed + t.notIndexed > 0) t.indexedShare = static_cast<double>(t.indexed) / (t.indexed + t.notIndexed);
    out.counted.push_back(t);
    out.checksOfDay.push_back(checks);
  }
  rows.setJournal(nullptr);
  return out;
}

TEST(HistoryFigures, eachDayCountsTheListOfThatDayAfterImportsRemovalsAndAdds) {
  testing::TempFolder folder;
  HistoryStore store(folder.file("history.db"));
  const ChangingList list = keepAChangingList(store);
  const std::vector<ListDay> days = store.listDays(list.first - 400);
  const std::vector<TrendDay> drawn = trendFigures(days, list.last, list.last - list.first + 1);
  EXPECT_EQ(drawn, list.counted);
  int drops = 0;
  for (const TrendDay& t : drawn) drops += t.dropped;
  EXPECT_GT(drops, 0) << "the history holds drops";
  for (const ListDay& d : days) {
    EXPECT_EQ(d.checks, list.checksOfDay[static_cast<std::size_t>(d.day - list.first)]) << "checks of day " << d.day;
  }
  const std::vector<TrendDay> week = trendFigures(store.listDays(list.first - 400), list.last, 7);
  EXPECT_EQ(week, std::vector<TrendDay>(list.counted.end() - 7, list.counted.end()))
      << "a shorter span ends on the same day";
  const std::vector<TrendDay> year = trendFigures(store.listDays(list.first - 400), list.last, 365);
  ASSERT_EQ(year.size(), 365u);
  EXPECT_FALSE(year.front().indexedShare) << "nothing known before the first figures";
}

// The list's days are whole in what is kept of its items for ever: their state
// changes and their joining and leaving. Replayed from those alone, item by
// item, they are the days the history wrote as they came.
TEST(HistoryFigures, theListsDaysFollowFromItsItemsChangesAndMembership) {
  testing::TempFolder folder;
  HistoryStore store(folder.file("history.db"));
  const ChangingList list = keepAChangingList(store);
  const std::vector<ListDay> written = store.listDays(0);
  DayDeltas deltas;
  std::map<DayNumber, std::pair<int, int>> checks;
  for (const ListDay& d : written) checks[d.day] = {d.checks, d.failed};
  const StoredList stored = store.loadList();
  for (const auto* rows : {&stored.rows, &stored.offList}) {
    for (const StoredRow& r : *rows) {
      const ItemTimeline t = store.timelineOf(r.item.id);
      replayItem(t.changes, t.membership, deltas);
    }
  }
  EXPECT_EQ(listDaysFrom(deltas, checks), written);
}

// One item checked every second of a day, one in five failing; a second item
// checked as often: each day, each item and the list count them exactly.
TEST(HistoryFigures, aDayOfOneCheckASecondIsCountedExactly) {
  testing::TempFolder folder;
  HistoryStore store(folder.file("history.db"));
  testing::StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  const DayNumber day = 20000;
  rows.replace({"每秒一次", "也是每秒"}, dayStart(day) - 1000);
  store.writeBatch([&] {
    for (int s = 0; s < 86'400; ++s) {
      const EpochMs at = dayStart(day) + s * 1000LL;
      rows.applyCheck(0, testing::outcomeOf(s % 5 == 0 ? CheckVerdict::Failed : CheckVerdict::Indexed), at);
      rows.applyCheck(1, testing::outcomeOf(CheckVerdict::NotIndexed), at + 500);
    }
  });
  rows.setJournal(nullptr);
  const std::vector<ListDay> days = store.listDays(day);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].checks, 2 * 86'400);
  EXPECT_EQ(days[0].failed, 86'400 / 5);
  EXPECT_EQ((std::pair{days[0].indexed, days[0].notIndexed}), (std::pair{1, 1}));
  const ItemTimeline t = store.timelineOf(rows.row(0)->item.id);
  EXPECT_EQ(t.totals, (CheckTotals{86'400, 86'400 / 5}));
  ASSERT_EQ(t.days.size(), 1u);
  EXPECT_EQ(t.days[0], (ItemDay{day, 86'400, 86'400 * 4 / 5, 0, 86'400 / 5}));
  EXPECT_EQ(t.changes.size(), 2u * (86'400 / 5)) << "into a failure and out of it, each time";
  EXPECT_EQ(store.timelineOf(rows.row(1)->item.id).totals.checks, 86'400);
}

// The strip every check would draw, each lasting until the next, its runs of
// one state taken together: the reference the strip drawn from the state
// changes alone must match.
ItemStrip stripOfEveryCheck(const std::vector<CheckRecord>& checks, EpochMs from, EpochMs to) {
  ItemStrip strip;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].dropped && checks[i].at >= from && checks[i].at <= to) {
      if (strip.drops.empty() || strip.drops.back() != checks[i].at) strip.drops.push_back(checks[i].at);
    }
    const EpochMs begin = std::max(checks[i].at, from);
    const EpochMs end = std::min(i + 1 < checks.size() ? checks[i + 1].at : to, to);
    if (end <= begin) continue;
    if (!strip.segments.empty() && strip.segments.back().verdict == checks[i].verdict &&
        strip.segments.back().to == begin) {
      strip.segments.back().to = end;
    } else {
      strip.segments.push_back({begin, end, checks[i].verdict});
    }
  }
  return strip;
}

TEST(HistoryFigures, anItemsStripFromItsChangesIsTheStripOfEveryCheck) {
  testing::TempFolder folder;
  const EpochMs from = 1'700'000'000'000;
  testing::seed(folder.file("history.db"), 25, 200, from, 37'000);
  HistoryStore store(folder.file("history.db"));
  const StoredList list = store.loadList();
  const EpochMs to = from + 200LL * 25 * 37'000 + 5000;
  int drops = 0;
  for (const StoredRow& r : list.rows) {
    SCOPED_TRACE(r.item.title);
    const std::vector<CheckRecord> every = store.checksOf(r.item.id);
    ASSERT_EQ(every.size(), 200u) << "every check is still kept";
    const ItemTimeline t = store.timelineOf(r.item.id);
    // Over the whole span, and over a window that cuts into runs at both ends.
    for (const auto& [a, b] : {std::pair{r.item.firstAdded, to}, std::pair{from + 1'234'567, to - 2'345'678}}) {
      EXPECT_EQ(stripOf(t.changes, a, b), stripOfEveryCheck(every, a, b));
    }
    drops += static_cast<int>(stripOf(t.changes, r.item.firstAdded, to).drops.size());
    EXPECT_LT(t.changes.size(), every.size() / 2) << "the changes are far fewer than the checks";
  }
  EXPECT_GT(drops, 0);
}

TEST(HistoryFigures, theSharesPercentageIsAWholeOnlyWhenEveryItemIsIndexedAndNoneOnlyWhenNoneIs) {
  struct Case {
    int indexed, notIndexed;
    std::optional<int> percent;
  } cases[] = {
      {0, 0, std::nullopt}, {309, 0, 100}, {308, 1, 99}, {999, 1, 99}, {1, 1000, 1},
      {1, 199, 1},          {0, 7, 0},     {1, 1, 50},   {2, 1, 67},
  };
  for (const Case& c : cases) {
    TrendDay d;
    d.indexed = c.indexed;
    d.notIndexed = c.notIndexed;
    EXPECT_EQ(indexedPercent(d), c.percent) << c.indexed << " of " << c.indexed + c.notIndexed;
  }
}

}  // namespace
}  // namespace quorvane
