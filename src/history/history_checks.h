#pragma once

#include <memory>
#include <vector>

#include "history/history_types.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace quorvane {

// An item's single checks (kept as long as the retention and the size budget
// allow) and its state changes (kept for ever), in the current layout.
class CheckLog {
 public:
  explicit CheckLog(SQLite::Database& db);
  ~CheckLog();

  // Keeps the check; it is also a state change when its verdict differs from
  // the item's last one (0 before its first check) or it is a drop.
  void record(const CheckRecord& check, int verdictBefore);
  // The item's check at checkAt confirmed a drop: marked so, and a state change
  // even when it repeated the check before it.
  void markDrop(ItemId item, EpochMs checkAt);

  std::vector<CheckRecord> checksOf(ItemId item);              // every one kept, oldest first
  std::vector<CheckRecord> lastChecks(ItemId item, int most);  // oldest first
  std::vector<StateChange> changesOf(ItemId item);
  std::vector<ItemDay> daysOf(ItemId item);  // the days of the kept checks

 private:
  struct Statements;
  std::unique_ptr<Statements> m_s;
};

// A check as a row of the checks table gives it (item, at, verdict, count, reason, dropped, answer).
CheckRecord checkFrom(SQLite::Statement& row);

}  // namespace quorvane
