#include "history/history_schema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <set>

#include "history/history_days.h"

namespace quorvane {
namespace {

// Each step brings a file of the current generation from the version before it
// to `version`; the first lays the whole schema on an empty file. Steps are
// only ever added at the end; a shipped step never changes.
struct Step {
  int version;
  const char* sql;
};

constexpr Step kSteps[] = {
    {4, R"sql(
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  position INTEGER,                       -- from 1 in the current list; NULL once it left the list
  first_added INTEGER NOT NULL,           -- ms since 1970
  last_known INTEGER NOT NULL DEFAULT 0,  -- IndexState
  first_indexed INTEGER,
  last_checked INTEGER,
  drops INTEGER NOT NULL DEFAULT 0,
  shown_state INTEGER NOT NULL DEFAULT 0, -- the state cell as the list numbers it
  shown_count TEXT NOT NULL DEFAULT '',
  shown_time TEXT NOT NULL DEFAULT '',
  shown_reason TEXT NOT NULL DEFAULT '',
  last_verdict INTEGER NOT NULL DEFAULT 0, -- of its last check: a check unlike it is a state change
  checks INTEGER NOT NULL DEFAULT 0,       -- every check ever made of it
  failed INTEGER NOT NULL DEFAULT 0        -- of which failed
);
CREATE UNIQUE INDEX items_by_position ON items(position) WHERE position IS NOT NULL;
CREATE INDEX items_off_list ON items(id) WHERE position IS NULL;
-- Single checks: the oldest go first when the file reaches its size budget.
CREATE TABLE checks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,   -- in the order they were made
  item INTEGER NOT NULL,
  at INTEGER NOT NULL,
  verdict INTEGER NOT NULL,               -- CheckVerdict
  count TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0,
  answer INTEGER NOT NULL DEFAULT 0       -- AnswerClass
);
CREATE INDEX checks_by_item ON checks(item, id);
-- Kept for ever, so they take as little room as they can: no row id, no second index.
CREATE TABLE changes (
  item INTEGER NOT NULL,
  at INTEGER NOT NULL,
  verdict INTEGER NOT NULL,
  answer INTEGER NOT NULL DEFAULT 0,
  count TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (item, at)
) WITHOUT ROWID;
CREATE TABLE membership (
  item INTEGER NOT NULL,
  at INTEGER NOT NULL,
  joined INTEGER NOT NULL,                -- 1 joined the list, 0 left it
  PRIMARY KEY (item, at)
) WITHOUT ROWID;
CREATE TABLE list_days (
  day INTEGER PRIMARY KEY,                -- local days since 1970
  indexed INTEGER NOT NULL,
  not_indexed INTEGER NOT NULL,
  dropped INTEGER NOT NULL,
  newly_indexed INTEGER NOT NULL,
  checks INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
-- Where the upkeep is (an adoption under way: its source, how far it is).
CREATE TABLE upkeep (
  name TEXT PRIMARY KEY,
  value
);
-- What an adoption has counted so far of the days before it began.
CREATE TABLE adopt_days (
  day INTEGER PRIMARY KEY,
  indexed INTEGER NOT NULL DEFAULT 0,     -- changes of the list's figures on that day
  not_indexed INTEGER NOT NULL DEFAULT 0,
  dropped INTEGER NOT NULL DEFAULT 0,
  newly_indexed INTEGER NOT NULL DEFAULT 0,
  checks INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0
);
-- The alerts not yet sent (alerts/alert_outbox.h), written on a connection of their own.
CREATE TABLE alert_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel TEXT NOT NULL,
  event TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_try_ms INTEGER NOT NULL
);
CREATE INDEX alert_outbox_channel ON alert_outbox(channel, next_try_ms);
)sql"},
};
static_assert(kSteps[std::size(kSteps) - 1].version == kHistorySchemaVersion, "one step per version");
static_assert(kSteps[0].version == kFirstCurrentLayout);

using Columns = std::string_view;
constexpr Columns kItemsV1[] = {"id",           "title", "position",    "first_added", "last_known", "first_indexed",
                                "last_checked", "drops", "shown_state", "shown_count", "shown_time", "shown_reason"};
constexpr Columns kItemsV3[] = {"id",           "title", "position",    "first_added", "last_known", "first_indexed",
                                "last_checked", "drops", "shown_state", "shown_count", "shown_time", "shown_reason",
                                "last_verdict"};
constexpr Columns kItemsV4[] = {"id",           "title",  "position",    "first_added", "last_known", "first_indexed",
                                "last_checked", "drops",  "shown_state", "shown_count", "shown_time", "shown_reason",
                                "last_verdict", "checks", "failed"};
constexpr Columns kChecksV1[] = {"id", "item", "at", "verdict", "count", "reason", "dropped"};
constexpr Columns kChecksV2[] = {"id", "item", "at", "verdict", "count", "reason", "dropped", "answer"};
constexpr Columns kSettings[] = {"name", "value"};
constexpr Columns kChangesV3[] = {"item", "at", "verdict", "answer", "count", "dropped"};
constexpr Columns kItemDaysV3[] = {"item", "day", "checks", "found", "not_found", "failed"};
constexpr Columns kListDaysV3[] = {"day", "indexed", "not_indexed", "dropped", "newly_indexed"};
constexpr Columns kListDaysV4[] = {"day", "indexed", "not_indexed", "dropped", "newly_indexed", "checks", "failed"};
constexpr Columns kUpkeep[] = {"name", "value"};
constexpr Columns kMembership[] = {"item", "at", "joined"};

constexpr TableColumns kLayout1[] = {{"items", kItemsV1}, {"checks", kChecksV1}, {"settings", kSettings}};
constexpr TableColumns kLayout2[] = {{"items", kItemsV1}, {"checks", kChecksV2}, {"settings", kSettings}};
constexpr TableColumns kLayout3[] = {{"items", kItemsV3},     {"checks", kChecksV2},      {"settings", kSettings},
                                     {"changes", kChangesV3}, {"item_days", kItemDaysV3}, {"list_days", kListDaysV3},
                                     {"upkeep", kUpkeep}};
constexpr TableColumns kLayout4[] = {{"items", kItemsV4},     {"checks", kChecksV2},       {"settings", kSettings},
                                     {"changes", kChangesV3}, {"membership", kMembership}, {"list_days", kListDaysV4}};

}  // namespace

bool isDamageError(const SQLite::Exception& e) {
  const int code = e.getErrorCode();
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT || code == SQLITE_SCHEMA ||
         code == SQLITE_ERROR;
}

bool isPassingError(const SQLite::Exception& e) {
  switch (e.getErrorCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// A statement left on a row holds its read snapshot, and writing on top of a
// snapshot that went stale fails at once (SQLITE_BUSY_SNAPSHOT) when another
// connection, the alerts' outbox, has written the file meanwhile. Immediate
// transactions then take the write lock first, waiting for that connection as
// long as needed.
void releaseSnapshots(SQLite::Database& db) {
  sqlite3* handle = db.getHandle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  }
  if (!sqlite3_get_autocommit(handle)) db.tryExec("ROLLBACK");
}

namespace {
void localDaySql(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int(context, localDay(sqlite3_value_int64(args[0])));
}
}  // namespace

void addHistoryFunctions(SQLite::Database& db) {
  sqlite3_create_function_v2(db.getHandle(), "local_day", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, localDaySql,
                             nullptr, nullptr, nullptr);
}

int schemaVersionOf(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

int layHistorySchema(SQLite::Database& db) {
  const int found = schemaVersionOf(db);
  if (found > kHistorySchemaVersion) throw NewerHistoryError(found);
  if (found == kHistorySchemaVersion) return found;
  const bool empty = found == 0 && db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt() == 0;
  if (!empty && found < kFirstCurrentLayout) return found;
  // A file gives its free pages back only when made so; an empty one is remade so at no cost
  // (setting its log's mode may have written its first page already).
  if (empty && db.execAndGet("PRAGMA auto_vacuum").getInt() != 2) {
    db.exec("PRAGMA auto_vacuum = INCREMENTAL");
    db.exec("VACUUM");
  }
  for (const Step& step : kSteps) {
    releaseSnapshots(db);
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Asked again under the write lock: another connection may have laid it meanwhile.
    const int now = schemaVersionOf(db);
    if (now >= step.version) continue;
    if (now == 0 && db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt() != 0) {
      throw SQLite::Exception("a file with tables but no version", SQLITE_NOTADB);
    }
    if (now != 0 && now != step.version - 1) continue;
    db.exec(step.sql);
    db.exec("PRAGMA user_version = " + std::to_string(step.version));
    transaction.commit();
  }
  return found;
}

std::span<const TableColumns> layoutTables(int layout) {
  switch (layout) {
    case 1:
      return kLayout1;
    case 2:
      return kLayout2;
    case 3:
      return kLayout3;
    case 4:
      return kLayout4;
    default:
      return {};
  }
}

std::string missingColumns(SQLite::Database& db, const std::string& schema, int layout) {
  const auto tables = layoutTables(layout);
  if (tables.empty()) return "unknown layout " + std::to_string(layout);
  for (const TableColumns& t : tables) {
    // Only a real table of that name counts: a view or a table in another schema does not.
    SQLite::Statement kind(db, "SELECT type FROM \"" + schema + "\".sqlite_master WHERE name = ?");
    kind.bind(1, std::string(t.table));
    if (!kind.executeStep() || kind.getColumn(0).getString() != "table") return "no table " + std::string(t.table);
    std::set<std::string> have;
    SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?, ?)");
    info.bind(1, std::string(t.table));
    info.bind(2, schema);
    while (info.executeStep()) have.insert(info.getColumn(0).getString());
    for (const std::string_view column : t.columns) {
      if (!have.count(std::string(column))) return "no column " + std::string(t.table) + "." + std::string(column);
    }
  }
  return {};
}

}  // namespace quorvane
