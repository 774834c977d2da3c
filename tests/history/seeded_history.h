#pragma once
// Histories written as the list writes them, for the history's tests: checks
// that wander (runs, drops, misses that recover, failures), and what a file
// holds read back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/history_open.h"
#include "history/history_reader.h"
#include "history/history_writer.h"
#include "support/journaled_list.h"

namespace quorvane::testing {

inline constexpr EpochMs kDay = 24LL * 3600 * 1000;

// A verdict for check n of item i that wanders: long runs, misses that are
// confirmed (drops) and misses that are not, failures in between.
inline CheckVerdict wandering(int i, int n) {
  const int phase = (n + i * 7) % 23;
  if (phase == 5 + i % 3) return CheckVerdict::Failed;
  if (i % 5 == 4) return CheckVerdict::NotIndexed;  // never indexed
  if (phase < 3 + i % 4) return CheckVerdict::NotIndexed;
  if (phase == 15 && i % 2 == 0) return CheckVerdict::NotIndexed;  // a single miss, recovered next time
  return CheckVerdict::Indexed;
}

// Applies a check as a pass does, the drop confirmed at the second miss.
inline void passCheck(ListRows& rows, int row, CheckVerdict verdict, EpochMs at) {
  const auto applied = rows.applyCheck(row, outcomeOf(verdict), at);
  if (applied && applied->confirmedMiss) rows.confirmDrop(row, at);
}

// Writes `checks` rounds of checks of `items` items, `every` ms apart from
// `from`, into a new history of the current layout, as the list does.
inline void seed(const std::filesystem::path& file, int items, int checks, EpochMs from, EpochMs every) {
  HistoryStore store(file);
  StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  store.writeBatch([&] {
    std::vector<std::string> titles;
    for (int i = 0; i < items; ++i) titles.push_back("宝贝" + std::to_string(i));
    rows.replace(titles, from - 1000);
    EpochMs at = from;
    for (int n = 0; n < checks; ++n) {
      for (int i = 0; i < items; ++i, at += every) passCheck(rows, i, wandering(i, n), at);
    }
  });
  rows.setJournal(nullptr);
  store.markSound();
}

// Everything a file tells of its list and its items.
struct Snapshot {
  StoredList list;
  std::vector<std::vector<CheckRecord>> checks;
  std::vector<ItemTimeline> timelines;
  std::vector<ListDay> days;
};

template <typename Reader>
Snapshot snapshotOf(Reader& reader) {
  Snapshot s;
  s.list = reader.loadList();
  for (const auto* rows : {&s.list.rows, &s.list.offList}) {
    for (const StoredRow& r : *rows) {
      s.checks.push_back(reader.checksOf(r.item.id));
      s.timelines.push_back(reader.timelineOf(r.item.id));
    }
  }
  s.days = reader.listDays(0);
  return s;
}

// Opens the folder's history as the program does and lets its writer do all its upkeep.
inline void settleFolder(const std::filesystem::path& folder) {
  OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
  ASSERT_EQ(opened.outcome, HistoryOpening::Opened) << opened.problem;
  HistoryWriter writer(std::move(opened.store));
  writer.settle();
  EXPECT_FALSE(writer.trouble().failing) << writer.trouble().why;
  EXPECT_FALSE(writer.adoptionProgress().active);
}

inline Snapshot readFolder(const std::filesystem::path& folder) {
  HistoryReader reader(folder / kHistoryFileName);
  return snapshotOf(reader);
}

}  // namespace quorvane::testing

namespace quorvane {
// Readable failures.
inline void PrintTo(const StateChange& c, std::ostream* os) {
  *os << "{at " << c.at << ", verdict " << static_cast<int>(c.verdict) << ", answer " << c.answer << ", count "
      << c.count << (c.dropped ? ", dropped}" : "}");
}
inline void PrintTo(const CheckRecord& c, std::ostream* os) {
  *os << "{item " << c.item << ", at " << c.at << ", verdict " << static_cast<int>(c.verdict) << ", answer " << c.answer
      << (c.dropped ? ", dropped}" : "}");
}
inline void PrintTo(const ListDay& d, std::ostream* os) {
  *os << "{day " << d.day << ": " << d.indexed << "/" << d.notIndexed << ", -" << d.dropped << " +" << d.newlyIndexed
      << ", " << d.checks << " checks, " << d.failed << " failed}";
}
inline void PrintTo(const MembershipChange& m, std::ostream* os) {
  *os << "{at " << m.at << (m.joined ? ", joined}" : ", left}");
}
}  // namespace quorvane
