#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// An item of the list as the history knows it; ids are never reused.
using ItemId = std::int64_t;
// A moment as milliseconds since 1970 (UTC), as the database keeps it.
using EpochMs = std::int64_t;

inline EpochMs toEpochMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline std::chrono::system_clock::time_point fromEpochMs(EpochMs ms) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
}

// What one completed check found. The numbers are stored: never renumber them.
enum class CheckVerdict : int { Indexed = 1, NotIndexed = 2, Failed = 3 };

// The last thing a check could tell about an item: a failed check tells nothing.
enum class IndexState : int { Unknown = 0, Indexed = 1, NotIndexed = 2 };

// One completed check of one item.
struct CheckRecord {
  ItemId item = 0;
  EpochMs at = 0;
  CheckVerdict verdict = CheckVerdict::Failed;
  std::string count;   // the count as shown: the text cut from the answer, "0" when not indexed, empty when failed
  std::string reason;  // why a failed check failed
  bool dropped = false;
  int answer = 0;  // what kind of answer it was (the search's AnswerClass); 0 when not told apart
  bool operator==(const CheckRecord&) const = default;
};

// An item and the figures kept up to date with each of its checks.
struct ItemFigures {
  ItemId id = 0;
  std::string title;
  EpochMs firstAdded = 0;
  IndexState lastKnown = IndexState::Unknown;
  std::optional<EpochMs> firstIndexed;
  std::optional<EpochMs> lastChecked;
  int drops = 0;
  bool operator==(const ItemFigures&) const = default;
};

// The state, count and time cells of a row as they were last shown, kept as
// their texts so a restart shows exactly the same.
struct ShownCells {
  int state = 0;  // the row's state as the list numbers it (monitor/row_states.h); 0 shows nothing
  std::string count;
  std::string time;    // the 收录时间 cell
  std::string reason;  // why the last check failed, shown over the state cell
  bool operator==(const ShownCells&) const = default;
};

struct StoredRow {
  ItemFigures item;
  ShownCells shown;
};

// Everything a start needs: the list in order, the items that left it (their
// history and what their row last showed come back when their title does) and
// the next free id.
struct StoredList {
  std::vector<StoredRow> rows;
  std::vector<StoredRow> offList;
  ItemId nextId = 1;
  // The choices the program keeps between runs, by name (see their owners for the names).
  std::map<std::string, std::string> settings;
};

// One row of the list after an import or an add.
struct ListEntry {
  ItemId id = 0;
  int position = 0;  // from 1
  std::string title;
  EpochMs firstAdded = 0;
  bool isNew = false;  // not in the store yet
  bool operator==(const ListEntry&) const = default;
};

// A calendar day in local time, counted from 1970-01-01.
using DayNumber = std::int32_t;

// A check whose verdict differs from the item's check before it, or a drop: the
// checks in between only repeat it, so these are kept for ever.
struct StateChange {
  EpochMs at = 0;
  CheckVerdict verdict = CheckVerdict::Failed;
  int answer = 0;
  std::string count;
  bool dropped = false;
  bool operator==(const StateChange&) const = default;
};

// One item's checks on one day, counted (from the single checks still kept).
struct ItemDay {
  DayNumber day = 0;
  int checks = 0, found = 0, notFound = 0, failed = 0;
  bool operator==(const ItemDay&) const = default;
};

// The whole list on one day, as it stood at the day's end: its items known
// indexed and not indexed, the drops and new indexings of the day, and the
// checks made that day (and how many of them failed). Counted in 64 bits in
// the file: a day of one check a second is 86,400.
struct ListDay {
  DayNumber day = 0;
  int indexed = 0, notIndexed = 0, dropped = 0, newlyIndexed = 0;
  int checks = 0, failed = 0;
  bool operator==(const ListDay&) const = default;
};

// An item joining or leaving the list (an import, an add, a removal).
struct MembershipChange {
  EpochMs at = 0;
  bool joined = true;
  bool operator==(const MembershipChange&) const = default;
};

// Every check ever made of an item, counted.
struct CheckTotals {
  std::int64_t checks = 0, failed = 0;
  bool operator==(const CheckTotals&) const = default;
};

// What the history keeps of one item for ever (its state changes, its joining
// and leaving the list, its checks counted), and the single checks still kept
// (the retention and the size budget decide how many) with their days.
struct ItemTimeline {
  std::vector<StateChange> changes;          // oldest first
  std::vector<MembershipChange> membership;  // oldest first
  CheckTotals totals;
  std::vector<ItemDay> days;            // oldest first, the days of the kept checks
  std::vector<CheckRecord> lastChecks;  // oldest first, at most kLastChecksKept
};
// Single checks of an item that the retention in days leaves (the size budget may not).
inline constexpr int kLastChecksKept = 100;

// A replacement of the whole list, or rows added at its end.
struct ListChange {
  bool replacesList = false;
  std::vector<ListEntry> entries;
  EpochMs at = 0;  // when: the items that join or leave the list do so then
};

}  // namespace quorvane
