#include "history/history_checks.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "history/sql_values.h"

namespace quorvane {

namespace {
constexpr const char* kCheckColumns = "item, at, verdict, count, reason, dropped, answer";
}  // namespace

CheckRecord checkFrom(SQLite::Statement& s) {
  CheckRecord c;
  c.item = s.getColumn(0).getInt64();
  c.at = s.getColumn(1).getInt64();
  c.verdict = verdictFrom(s.getColumn(2).getInt());
  c.count = s.getColumn(3).getString();
  c.reason = s.getColumn(4).getString();
  c.dropped = s.getColumn(5).getInt() != 0;
  c.answer = s.getColumn(6).getInt();
  return c;
}

struct CheckLog::Statements {
  explicit Statements(SQLite::Database& db)
      : insertCheck(
            db, "INSERT INTO checks (item, at, verdict, count, reason, dropped, answer) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        // Two changes of an item in one millisecond are one: the later one.
        insertChange(db,
                     "INSERT INTO changes (item, at, verdict, answer, count, dropped) VALUES (?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT(item, at) DO UPDATE SET verdict = excluded.verdict, answer = excluded.answer, "
                     "count = excluded.count, dropped = MAX(dropped, excluded.dropped)"),
        // The drop is the item's latest check at that moment: sought from the newest back.
        markCheckDrop(db,
                      "UPDATE checks SET dropped = 1 WHERE id = "
                      "(SELECT id FROM checks WHERE item = ? AND at = ? ORDER BY id DESC LIMIT 1)"),
        markChangeDrop(db, "UPDATE changes SET dropped = 1 WHERE item = ? AND at = ?"),
        changeFromCheck(db,
                        "INSERT OR IGNORE INTO changes (item, at, verdict, answer, count, dropped) "
                        "SELECT item, at, verdict, answer, count, 1 FROM checks WHERE item = ? AND at = ? "
                        "ORDER BY id DESC LIMIT 1"),
        // A drop whose check already went to make room: a confirmed miss, as the list shows it.
        changeOfDrop(
            db,
            "INSERT OR IGNORE INTO changes (item, at, verdict, answer, count, dropped) VALUES (?, ?, 2, 2, '0', 1)"),
        checksOf(db, std::string("SELECT ") + kCheckColumns + " FROM checks WHERE item = ? ORDER BY id"),
        lastChecks(db, std::string("SELECT ") + kCheckColumns + " FROM checks WHERE item = ? ORDER BY id DESC LIMIT ?"),
        changesOf(db, "SELECT at, verdict, answer, count, dropped FROM changes WHERE item = ? ORDER BY at"),
        daysOf(db,
               "SELECT local_day(at) AS d, COUNT(*), SUM(verdict = 1), SUM(verdict = 2), SUM(verdict = 3) "
               "FROM checks WHERE item = ? GROUP BY d ORDER BY d") {}
  SQLite::Statement insertCheck, insertChange, markCheckDrop, markChangeDrop, changeFromCheck, changeOfDrop;
  SQLite::Statement checksOf, lastChecks, changesOf, daysOf;
};

CheckLog::CheckLog(SQLite::Database& db) : m_s(std::make_unique<Statements>(db)) {}
CheckLog::~CheckLog() = default;

void CheckLog::record(const CheckRecord& check, int verdictBefore) {
  SQLite::Statement& insert = m_s->insertCheck;
  insert.reset();
  insert.bind(1, static_cast<std::int64_t>(check.item));
  insert.bind(2, static_cast<std::int64_t>(check.at));
  insert.bind(3, static_cast<int>(check.verdict));
  insert.bindNoCopy(4, check.count);
  insert.bindNoCopy(5, check.reason);
  insert.bind(6, check.dropped ? 1 : 0);
  insert.bind(7, check.answer);
  insert.exec();
  if (verdictBefore == static_cast<int>(check.verdict) && !check.dropped) return;
  SQLite::Statement& change = m_s->insertChange;
  change.reset();
  change.bind(1, static_cast<std::int64_t>(check.item));
  change.bind(2, static_cast<std::int64_t>(check.at));
  change.bind(3, static_cast<int>(check.verdict));
  change.bind(4, check.answer);
  change.bindNoCopy(5, check.count);
  change.bind(6, check.dropped ? 1 : 0);
  change.exec();
}

void CheckLog::markDrop(ItemId item, EpochMs checkAt) {
  for (SQLite::Statement* s : {&m_s->markCheckDrop, &m_s->markChangeDrop, &m_s->changeFromCheck, &m_s->changeOfDrop}) {
    s->reset();
    s->bind(1, static_cast<std::int64_t>(item));
    s->bind(2, static_cast<std::int64_t>(checkAt));
    const int changed = s->exec();
    // The change is there once one of the last three made or marked it.
    if (changed > 0 && s != &m_s->markCheckDrop) return;
  }
}

std::vector<CheckRecord> CheckLog::checksOf(ItemId item) {
  std::vector<CheckRecord> checks;
  SQLite::Statement& s = m_s->checksOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  while (s.executeStep()) checks.push_back(checkFrom(s));
  s.reset();
  return checks;
}

std::vector<CheckRecord> CheckLog::lastChecks(ItemId item, int most) {
  std::vector<CheckRecord> checks;
  SQLite::Statement& s = m_s->lastChecks;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  s.bind(2, most);
  while (s.executeStep()) checks.push_back(checkFrom(s));
  s.reset();
  std::reverse(checks.begin(), checks.end());
  return checks;
}

std::vector<StateChange> CheckLog::changesOf(ItemId item) {
  std::vector<StateChange> changes;
  SQLite::Statement& s = m_s->changesOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  while (s.executeStep()) {
    changes.push_back({s.getColumn(0).getInt64(), verdictFrom(s.getColumn(1).getInt()), s.getColumn(2).getInt(),
                       s.getColumn(3).getString(), s.getColumn(4).getInt() != 0});
  }
  s.reset();
  return changes;
}

std::vector<ItemDay> CheckLog::daysOf(ItemId item) {
  std::vector<ItemDay> days;
  SQLite::Statement& s = m_s->daysOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  while (s.executeStep()) {
    days.push_back({s.getColumn(0).getInt(), s.getColumn(1).getInt(), s.getColumn(2).getInt(), s.getColumn(3).getInt(),
                    s.getColumn(4).getInt()});
  }
  s.reset();
  return days;
}

}  // namespace quorvane
