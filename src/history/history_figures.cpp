#include "history/history_figures.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <limits>

#include "history/history_days.h"

namespace quorvane {

struct ListFigures::Statements {
  explicit Statements(SQLite::Database& db)
      : note(db,
             "INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed, checks, failed) "
             "VALUES (?, ?, ?, ?, ?, ?, ?) "
             "ON CONFLICT(day) DO UPDATE SET indexed = excluded.indexed, not_indexed = excluded.not_indexed, "
             "dropped = dropped + excluded.dropped, newly_indexed = newly_indexed + excluded.newly_indexed, "
             "checks = checks + excluded.checks, failed = failed + excluded.failed"),
        db(db) {}
  SQLite::Statement note;
  SQLite::Database& db;
};

ListFigures::ListFigures(SQLite::Database& db) : m_s(std::make_unique<Statements>(db)) {}
ListFigures::~ListFigures() = default;

void ListFigures::setStanding(int indexed, int notIndexed) {
  m_indexed = indexed;
  m_notIndexed = notIndexed;
}

void ListFigures::moved(IndexState before, IndexState after) {
  if (before == after) return;
  m_indexed += (after == IndexState::Indexed) - (before == IndexState::Indexed);
  m_notIndexed += (after == IndexState::NotIndexed) - (before == IndexState::NotIndexed);
}

void ListFigures::note(EpochMs at, int dropped, int newlyIndexed, int checks, int failed) {
  SQLite::Statement& s = m_s->note;
  s.reset();
  s.bind(1, localDay(at));
  s.bind(2, m_indexed);
  s.bind(3, m_notIndexed);
  s.bind(4, dropped);
  s.bind(5, newlyIndexed);
  s.bind(6, checks);
  s.bind(7, failed);
  s.exec();
}

std::vector<ListDay> ListFigures::from(DayNumber day) { return readListDays(m_s->db, day, true); }

std::vector<ListDay> readListDays(SQLite::Database& db, DayNumber from, bool withChecks) {
  std::vector<ListDay> days;
  SQLite::Statement s(db, std::string("SELECT day, indexed, not_indexed, dropped, newly_indexed, ") +
                              (withChecks ? "checks, failed" : "0, 0") + " FROM list_days WHERE day >= ? ORDER BY day");
  s.bind(1, from);
  while (s.executeStep()) {
    // A count beyond what an int holds is no count this file could have made: it reads as the most.
    const auto clamp = [&](int column) {
      const std::int64_t v = s.getColumn(column).getInt64();
      return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
    };
    days.push_back({s.getColumn(0).getInt(), clamp(1), clamp(2), clamp(3), clamp(4), clamp(5), clamp(6)});
  }
  return days;
}

}  // namespace quorvane
