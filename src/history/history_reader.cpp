#include "history/history_reader.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "history/history_checks.h"
#include "history/history_days.h"
#include "history/history_figures.h"
#include "history/history_schema.h"
#include "history/sql_values.h"

namespace quorvane {

HistoryReader::HistoryReader(const std::filesystem::path& file)
    : m_file(file), m_db(std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 2000)) {
  addHistoryFunctions(*m_db);
  m_layout = schemaVersionOf(*m_db);
  if (m_layout > kHistorySchemaVersion) throw NewerHistoryError(m_layout);
  if (m_layout < 1) throw SQLite::Exception("not a history", SQLITE_NOTADB);
  if (const std::string why = missingColumns(*m_db, "main", m_layout); !why.empty()) {
    throw SQLite::Exception(why, SQLITE_CORRUPT);
  }
  if (m_layout >= kFirstCurrentLayout) {
    m_adopting = m_db->execAndGet("SELECT COUNT(*) FROM upkeep WHERE name = 'adopt_source'").getInt() > 0;
  }
}

HistoryReader::~HistoryReader() = default;

StoredList HistoryReader::loadList(ListVisitor* visitor) { return readList(*m_db, m_file, visitor); }

std::vector<CheckRecord> HistoryReader::checksOf(ItemId item) {
  SQLite::Statement s(*m_db, std::string("SELECT item, at, verdict, count, reason, dropped, ") +
                                 (m_layout == 1 ? "CASE WHEN verdict IN (1, 2) THEN verdict ELSE 0 END" : "answer") +
                                 " FROM checks WHERE item = ? ORDER BY id");
  s.bind(1, static_cast<std::int64_t>(item));
  std::vector<CheckRecord> checks;
  while (s.executeStep()) checks.push_back(checkFrom(s));
  return checks;
}

ItemTimeline HistoryReader::timelineOf(ItemId item) {
  ItemTimeline t;
  if (m_layout >= kFirstCurrentLayout) {
    CheckLog log(*m_db);
    t.changes = log.changesOf(item);
    t.days = log.daysOf(item);
    t.lastChecks = log.lastChecks(item, kLastChecksKept);
    ListTable list(*m_db);
    t.membership = list.membershipOf(item);
    t.totals = list.totalsOf(item);
    return t;
  }
  // An earlier layout, read as it is: what its checks tell.
  const std::vector<CheckRecord> checks = checksOf(item);
  int before = 0;
  for (const CheckRecord& c : checks) {
    if (static_cast<int>(c.verdict) != before || c.dropped)
      t.changes.push_back({c.at, c.verdict, c.answer, c.count, c.dropped});
    before = static_cast<int>(c.verdict);
    const DayNumber day = localDay(c.at);
    if (t.days.empty() || t.days.back().day != day) t.days.push_back({day});
    ItemDay& d = t.days.back();
    ++d.checks;
    d.found += c.verdict == CheckVerdict::Indexed;
    d.notFound += c.verdict == CheckVerdict::NotIndexed;
    d.failed += c.verdict == CheckVerdict::Failed;
    ++t.totals.checks;
    t.totals.failed += c.verdict == CheckVerdict::Failed;
  }
  t.lastChecks.assign(
      checks.end() - std::min<std::ptrdiff_t>(kLastChecksKept, static_cast<std::ptrdiff_t>(checks.size())),
      checks.end());
  return t;
}

std::vector<ListDay> HistoryReader::listDays(DayNumber from) {
  if (m_layout < 3) return {};
  return readListDays(*m_db, from, m_layout >= kFirstCurrentLayout);
}

std::optional<std::string> HistoryReader::setting(const std::string& name) {
  SQLite::Statement s(*m_db, "SELECT value FROM settings WHERE name = ?");
  s.bind(1, name);
  if (!s.executeStep()) return std::nullopt;
  return s.getColumn(0).getString();
}

}  // namespace quorvane
