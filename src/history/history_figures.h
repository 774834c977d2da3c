#pragma once

#include <memory>
#include <vector>

#include "history/history_types.h"

namespace SQLite {
class Database;
}

namespace quorvane {

// The list's daily figures, kept as the list changes and its checks come: each
// day's row holds the list as it stood after that day's last write.
class ListFigures {
 public:
  explicit ListFigures(SQLite::Database& db);
  ~ListFigures();

  // The items on the list known as indexed and as not indexed, as they stand.
  void setStanding(int indexed, int notIndexed);
  // An item on the list went from one state to another.
  void moved(IndexState before, IndexState after);
  // The day of `at` gets the list as it stands, plus what happened.
  void note(EpochMs at, int dropped = 0, int newlyIndexed = 0, int checks = 0, int failed = 0);
  std::vector<ListDay> from(DayNumber day);

 private:
  struct Statements;
  std::unique_ptr<Statements> m_s;
  int m_indexed = 0, m_notIndexed = 0;
};

// The list's daily figures as a row of list_days gives them (day, indexed,
// not_indexed, dropped, newly_indexed, checks, failed).
std::vector<ListDay> readListDays(SQLite::Database& db, DayNumber from, bool withChecks);

}  // namespace quorvane
