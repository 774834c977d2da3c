#include "history/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_map>

#include "history/history_days.h"

namespace quorvane {
namespace {

// Every statement of the connection put back before a write begins: one left on
// a row holds its read snapshot, and writing on top of a snapshot that went
// stale fails at once (SQLITE_BUSY_SNAPSHOT) when another connection, the
// alerts' outbox, has written the file meanwhile. Immediate transactions then
// take the write lock first, waiting for that connection as long as needed.
void releaseSnapshots(SQLite::Database& db) {
  sqlite3* handle = db.getHandle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  }
  if (!sqlite3_get_autocommit(handle)) db.tryExec("ROLLBACK");
}

// Each step brings the file from the version before it to `version`. Steps are
// only ever added at the end; a shipped step never changes.
struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  position INTEGER,                      -- from 1 in the current list; NULL once it left the list
  first_added INTEGER NOT NULL,          -- ms since 1970
  last_known INTEGER NOT NULL DEFAULT 0, -- IndexState
  first_indexed INTEGER,
  last_checked INTEGER,
  drops INTEGER NOT NULL DEFAULT 0,
  shown_state INTEGER NOT NULL DEFAULT 0, -- ShownState of the state cell
  shown_count TEXT NOT NULL DEFAULT '',
  shown_time TEXT NOT NULL DEFAULT '',
  shown_reason TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX items_by_position ON items(position) WHERE position IS NOT NULL;
CREATE INDEX items_off_list ON items(id) WHERE position IS NULL;
CREATE TABLE checks (
  id INTEGER PRIMARY KEY,
  item INTEGER NOT NULL REFERENCES items(id),
  at INTEGER NOT NULL,
  verdict INTEGER NOT NULL,              -- CheckVerdict
  count TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX checks_by_item ON checks(item, id);
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql"},
    // Each check keeps what kind of answer it was; earlier checks get what their verdict tells.
    {2, R"sql(
ALTER TABLE checks ADD COLUMN answer INTEGER NOT NULL DEFAULT 0;
UPDATE checks SET answer = verdict WHERE verdict IN (1, 2);
)sql"},
    // State changes and daily figures, kept for ever; single checks may go. The
    // checks of earlier files are derived afterwards, a few items at a time:
    // items from derive_from up to derive_until still wait for it.
    {3, R"sql(
ALTER TABLE items ADD COLUMN last_verdict INTEGER NOT NULL DEFAULT 0;
CREATE TABLE changes (
  id INTEGER PRIMARY KEY,
  item INTEGER NOT NULL,
  at INTEGER NOT NULL,
  verdict INTEGER NOT NULL,
  answer INTEGER NOT NULL DEFAULT 0,
  count TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX changes_by_item ON changes(item, at);
CREATE TABLE item_days (
  item INTEGER NOT NULL,
  day INTEGER NOT NULL,                  -- local days since 1970
  checks INTEGER NOT NULL,
  found INTEGER NOT NULL,
  not_found INTEGER NOT NULL,
  failed INTEGER NOT NULL,
  PRIMARY KEY (item, day)
) WITHOUT ROWID;
CREATE TABLE list_days (
  day INTEGER PRIMARY KEY,
  indexed INTEGER NOT NULL,
  not_indexed INTEGER NOT NULL,
  dropped INTEGER NOT NULL,
  newly_indexed INTEGER NOT NULL
);
CREATE TABLE upkeep (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
INSERT INTO upkeep (name, value) VALUES ('derive_from', 0);
INSERT INTO upkeep (name, value) SELECT 'derive_until', COALESCE(MAX(id), 0) + 1 FROM items;
)sql"},
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion, "one step per version");
constexpr int kDerivedLayout = 3;

constexpr const char* kItemColumns = "id, title, first_added, last_known, first_indexed, last_checked, drops";
// The rows of the list from one position to another, in order.
const std::string kCurrentRows = std::string("SELECT ") + kItemColumns +
                                 ", shown_state, shown_count, shown_time, shown_reason, position FROM items "
                                 "WHERE position IS NOT NULL AND position BETWEEN ? AND ? ORDER BY position";
// A long list is read in two halves side by side, the second on a connection of its own.
constexpr std::int64_t kSplitReadFrom = 20'000;

std::optional<EpochMs> optionalMs(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

void bindOptional(SQLite::Statement& s, int index, const std::optional<EpochMs>& v) {
  if (v) {
    s.bind(index, static_cast<std::int64_t>(*v));
  } else {
    s.bind(index);
  }
}

// Values from the file are trusted only as far as the enums reach.
IndexState indexStateFrom(int v) { return v >= 0 && v <= 2 ? static_cast<IndexState>(v) : IndexState::Unknown; }
CheckVerdict verdictFrom(int v) { return v >= 1 && v <= 3 ? static_cast<CheckVerdict>(v) : CheckVerdict::Failed; }

// A text column's value; the text is asked for before its length, as SQLite wants.
std::string textOf(const SQLite::Column& c) {
  const char* text = c.getText();
  return std::string(text, static_cast<std::size_t>(c.getBytes()));
}

// The columns of a row of items, made once per query: a column reads the row
// the statement stands on, so the loop over 100,000 rows makes no new objects.
struct ItemColumns {
  explicit ItemColumns(SQLite::Statement& s)
      : id(s.getColumn(0)),
        title(s.getColumn(1)),
        firstAdded(s.getColumn(2)),
        lastKnown(s.getColumn(3)),
        firstIndexed(s.getColumn(4)),
        lastChecked(s.getColumn(5)),
        drops(s.getColumn(6)) {}
  ItemFigures read() const {
    ItemFigures f;
    f.id = id.getInt64();
    f.title = textOf(title);
    f.firstAdded = firstAdded.getInt64();
    f.lastKnown = indexStateFrom(lastKnown.getInt());
    f.firstIndexed = optionalMs(firstIndexed);
    f.lastChecked = optionalMs(lastChecked);
    f.drops = drops.getInt();
    return f;
  }
  SQLite::Column id, title, firstAdded, lastKnown, firstIndexed, lastChecked, drops;
};

// local_day(ms) in SQL is localDay(), so that derived figures and live ones agree.
void localDaySql(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int(context, localDay(sqlite3_value_int64(args[0])));
}

// A step of deriving: the changes, daily figures and last verdict of the items from ?1 to ?2.
constexpr const char* kDeriveChanges = R"sql(
INSERT INTO changes (item, at, verdict, answer, count, dropped)
SELECT item, at, verdict, answer, count, dropped FROM (
  SELECT id, item, at, verdict, answer, count, dropped,
         LAG(verdict) OVER (PARTITION BY item ORDER BY id) AS before
  FROM checks WHERE item BETWEEN ?1 AND ?2)
WHERE before IS NULL OR before <> verdict OR dropped = 1 ORDER BY id)sql";
constexpr const char* kDeriveDays = R"sql(
INSERT INTO item_days (item, day, checks, found, not_found, failed)
SELECT item, local_day(at) AS d, COUNT(*), SUM(verdict = 1), SUM(verdict = 2), SUM(verdict = 3)
FROM checks WHERE item BETWEEN ?1 AND ?2 GROUP BY item, d)sql";
constexpr const char* kDeriveLastVerdict = R"sql(
UPDATE items SET last_verdict = COALESCE(
  (SELECT verdict FROM checks WHERE checks.item = items.id ORDER BY checks.id DESC LIMIT 1), 0)
WHERE id BETWEEN ?1 AND ?2)sql";

// Old checks in a window of ids, except each item's last ones.
constexpr const char* kTrimChecks = R"sql(
DELETE FROM checks WHERE id IN (
  SELECT c.id FROM checks c WHERE c.id > ?1 AND c.id <= ?2 AND c.at < ?3
  AND c.id <= COALESCE((SELECT k.id FROM checks k WHERE k.item = c.item ORDER BY k.id DESC LIMIT 1 OFFSET ?4), 0)))sql";

// How an item is known after a state change, as the list's rule has it: a miss
// of an item known as indexed waits for its confirmation (the drop).
IndexState knownAfter(IndexState known, CheckVerdict verdict, bool dropped) {
  switch (verdict) {
    case CheckVerdict::Indexed:
      return IndexState::Indexed;
    case CheckVerdict::NotIndexed:
      return dropped || known != IndexState::Indexed ? IndexState::NotIndexed : known;
    case CheckVerdict::Failed:
      break;
  }
  return known;
}

}  // namespace

bool isDamageError(const SQLite::Exception& e) {
  const int code = e.getErrorCode();
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT || code == SQLITE_SCHEMA ||
         code == SQLITE_ERROR;
}

struct HistoryStore::Statements {
  // A file of the first layout keeps no answer class.
  Statements(SQLite::Database& db, bool answers)
      : currentRows(db, kCurrentRows),
        offListItems(db, std::string("SELECT ") + kItemColumns +
                             ", shown_state, shown_count, shown_time, shown_reason FROM items WHERE position IS NULL "
                             "ORDER BY id"),
        nextId(db, "SELECT COALESCE(MAX(id), 0) + 1 FROM items"),
        currentSpan(db,
                    "SELECT COUNT(*), COALESCE(MIN(position), 1), COALESCE(MAX(position), 0) FROM items "
                    "WHERE position IS NOT NULL"),
        leaveList(db, "UPDATE items SET position = NULL WHERE position IS NOT NULL"),
        insertItem(db, "INSERT INTO items (id, title, position, first_added) VALUES (?, ?, ?, ?)"),
        placeItem(db, "UPDATE items SET position = ? WHERE id = ?"),
        insertCheck(db, answers ? "INSERT INTO checks (item, at, verdict, count, reason, dropped, answer) VALUES "
                                  "(?, ?, ?, ?, ?, ?, ?)"
                                : "INSERT INTO checks (item, at, verdict, count, reason, dropped) VALUES "
                                  "(?, ?, ?, ?, ?, ?)"),
        markDrop(db, "UPDATE checks SET dropped = 1 WHERE id = (SELECT max(id) FROM checks WHERE item = ? AND at = ?)"),
        updateItem(db,
                   "UPDATE items SET last_known = ?, first_indexed = ?, last_checked = ?, drops = ?, "
                   "shown_state = ?, shown_count = ?, shown_time = ?, shown_reason = ? WHERE id = ?"),
        checksOf(db, std::string("SELECT item, at, verdict, count, reason, dropped, ") + (answers ? "answer" : "0") +
                         " FROM checks WHERE item = ? ORDER BY id"),
        readSettings(db, "SELECT name, value FROM settings"),
        writeSetting(db, "INSERT OR REPLACE INTO settings (name, value) VALUES (?, ?)"),
        upsertItem(
            db,
            "INSERT INTO items (id, title, position, first_added, last_known, first_indexed, last_checked, "
            "drops, shown_state, shown_count, shown_time, shown_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET title = excluded.title, position = excluded.position, "
            "first_added = excluded.first_added, last_known = excluded.last_known, "
            "first_indexed = excluded.first_indexed, last_checked = excluded.last_checked, "
            "drops = excluded.drops, shown_state = excluded.shown_state, shown_count = excluded.shown_count, "
            "shown_time = excluded.shown_time, shown_reason = excluded.shown_reason") {}

  SQLite::Statement currentRows, offListItems, nextId, currentSpan;
  SQLite::Statement leaveList, insertItem, placeItem;
  SQLite::Statement insertCheck, markDrop, updateItem;
  SQLite::Statement checksOf;
  SQLite::Statement readSettings, writeSetting;
  SQLite::Statement upsertItem;
};

// What a file of the current layout keeps beyond the checks.
struct HistoryStore::DerivedStatements {
  explicit DerivedStatements(SQLite::Database& db)
      : itemBefore(db, "SELECT last_known, last_verdict, position IS NOT NULL FROM items WHERE id = ?"),
        lastVerdict(db, "UPDATE items SET last_verdict = ? WHERE id = ?"),
        insertChange(db, "INSERT INTO changes (item, at, verdict, answer, count, dropped) VALUES (?, ?, ?, ?, ?, ?)"),
        markChangeDrop(db, "UPDATE changes SET dropped = 1 WHERE item = ? AND at = ?"),
        changeFromCheck(db,
                        "INSERT INTO changes (item, at, verdict, answer, count, dropped) SELECT item, at, verdict, "
                        "answer, count, 1 FROM checks WHERE item = ? AND at = ? ORDER BY id LIMIT 1"),
        addItemDay(db,
                   "INSERT INTO item_days (item, day, checks, found, not_found, failed) VALUES (?, ?, 1, ?, ?, ?) "
                   "ON CONFLICT(item, day) DO UPDATE SET checks = checks + 1, found = found + excluded.found, "
                   "not_found = not_found + excluded.not_found, failed = failed + excluded.failed"),
        addListDay(db,
                   "INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT(day) DO UPDATE SET indexed = excluded.indexed, not_indexed = excluded.not_indexed, "
                   "dropped = dropped + excluded.dropped, newly_indexed = newly_indexed + excluded.newly_indexed"),
        changesOf(db, "SELECT at, verdict, answer, count, dropped FROM changes WHERE item = ? ORDER BY at, id"),
        daysOf(db, "SELECT day, checks, found, not_found, failed FROM item_days WHERE item = ? ORDER BY day"),
        lastChecks(db,
                   "SELECT item, at, verdict, count, reason, dropped, answer FROM checks WHERE item = ? "
                   "ORDER BY id DESC LIMIT " +
                       std::to_string(kLastChecksKept)),
        listDays(db,
                 "SELECT day, indexed, not_indexed, dropped, newly_indexed FROM list_days WHERE day >= ? "
                 "ORDER BY day") {}
  SQLite::Statement itemBefore, lastVerdict, insertChange, markChangeDrop, changeFromCheck, addItemDay, addListDay;
  SQLite::Statement changesOf, daysOf, lastChecks, listDays;
};

HistoryStore::HistoryStore(const std::filesystem::path& file, int layout)
    // One thread at a time uses a connection: SQLite's own locking is not needed.
    : m_file(file),
      m_db(std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                              2000)),
      m_layout(layout) {
  sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_create_function_v2(m_db->getHandle(), "local_day", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             localDaySql, nullptr, nullptr, nullptr);
  // A file that is not a database fails here, on its first read.
  const int version = schemaVersion();
  if (version > kHistorySchemaVersion) throw NewerHistoryError(version);
  // A new file gives its free pages back from the start; only an empty file can switch.
  if (version == 0 && m_layout >= kDerivedLayout &&
      m_db->execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt() == 0) {
    m_db->exec("PRAGMA auto_vacuum = INCREMENTAL");
  }
  m_db->exec("PRAGMA journal_mode = WAL");
  // In WAL mode a commit survives the process being killed; only a power cut
  // may lose the last ones, never the file.
  m_db->exec("PRAGMA synchronous = NORMAL");
  migrate();
  prepare();
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::prepare() {
  m_statements = std::make_unique<Statements>(*m_db, m_layout >= 2);
  if (m_layout < kDerivedLayout) return;
  m_derived = std::make_unique<DerivedStatements>(*m_db);
  m_deriveFrom = upkeep("derive_from");
  m_deriveUntil = upkeep("derive_until");
  countList();
}

std::int64_t HistoryStore::upkeep(const char* name) {
  SQLite::Statement s(*m_db, "SELECT value FROM upkeep WHERE name = ?");
  s.bind(1, name);
  return s.executeStep() ? s.getColumn(0).getInt64() : 0;
}

int HistoryStore::schemaVersion() { return m_db->execAndGet("PRAGMA user_version").getInt(); }

void HistoryStore::migrate() {
  for (const Migration& m : kMigrations) {
    if (m.version > m_layout || schemaVersion() >= m.version) continue;
    releaseSnapshots(*m_db);
    SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
    m_db->exec(m.sql);
    m_db->exec("PRAGMA user_version = " + std::to_string(m.version));
    transaction.commit();
  }
  // A file older than the layout asked for is written as it is.
  m_layout = std::min(m_layout, schemaVersion() == 0 ? m_layout : schemaVersion());
}

bool HistoryStore::quickCheck() {
  SQLite::Statement check(*m_db, "PRAGMA quick_check(1)");
  return check.executeStep() && check.getColumn(0).getString() == "ok";
}

void HistoryStore::markSound() { sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr); }

void HistoryStore::writeBatch(const std::function<void()>& writes) {
  releaseSnapshots(*m_db);
  SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
  writes();
  transaction.commit();
}

// Reads the rows at positions from..to in order into out, the row at position
// p at index p - 1 (out is sized for them all).
void readRows(SQLite::Statement& rows, std::int64_t from, std::int64_t to, std::vector<StoredRow>& out,
              ListVisitor* visitor) {
  rows.reset();
  rows.bind(1, from);
  rows.bind(2, to);
  if (!rows.executeStep()) return;
  const ItemColumns item(rows);
  const SQLite::Column position = rows.getColumn(11), state = rows.getColumn(7), count = rows.getColumn(8),
                       time = rows.getColumn(9), reason = rows.getColumn(10);
  do {
    const auto index = static_cast<std::size_t>(position.getInt64() - 1);
    StoredRow& r = out[index];
    r.item = item.read();
    r.shown.state = state.getInt();
    r.shown.count = textOf(count);
    r.shown.time = textOf(time);
    r.shown.reason = textOf(reason);
    if (visitor) visitor->visit(index, r);
  } while (rows.executeStep());
}

StoredList HistoryStore::loadList(ListVisitor* visitor) {
  StoredList list;
  SQLite::Statement& span = m_statements->currentSpan;
  span.reset();
  span.executeStep();
  const std::int64_t rows = span.getColumn(0).getInt64(), lowest = span.getColumn(1).getInt64(),
                     last = span.getColumn(2).getInt64();
  // A statement left on its row holds its read snapshot open: a later write of this
  // connection would then fail once another connection (the alerts' outbox) has written.
  span.reset();
  // The list is written whole, numbered 1..n; a file that says otherwise is not ours as written.
  if (lowest != 1 || last != rows) throw SQLite::Exception("list positions with gaps", SQLITE_CORRUPT);
  list.rows.resize(static_cast<std::size_t>(last));
  if (visitor) visitor->sized(list.rows.size());
  if (last < kSplitReadFrom) {
    readRows(m_statements->currentRows, 1, last, list.rows, visitor);
  } else {
    // Two halves side by side; each thread writes only the indexes of its half.
    const std::int64_t middle = last / 2;
    std::exception_ptr upperFailed;
    std::thread second([&] {
      try {
        SQLite::Database db(m_file, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        SQLite::Statement statement(db, kCurrentRows);
        readRows(statement, middle + 1, last, list.rows, visitor);
      } catch (...) {
        upperFailed = std::current_exception();
      }
    });
    try {
      readRows(m_statements->currentRows, 1, middle, list.rows, visitor);
    } catch (...) {
      second.join();
      throw;
    }
    second.join();
    if (upperFailed) std::rethrow_exception(upperFailed);
  }
  SQLite::Statement& off = m_statements->offListItems;
  off.reset();
  if (off.executeStep()) {
    const ItemColumns item(off);
    const SQLite::Column state = off.getColumn(7), count = off.getColumn(8), time = off.getColumn(9),
                         reason = off.getColumn(10);
    do {
      list.offList.push_back({item.read(), {state.getInt(), textOf(count), textOf(time), textOf(reason)}});
    } while (off.executeStep());
  }
  SQLite::Statement& next = m_statements->nextId;
  next.reset();
  next.executeStep();
  list.nextId = next.getColumn(0).getInt64();
  next.reset();
  SQLite::Statement& settings = m_statements->readSettings;
  settings.reset();
  while (settings.executeStep()) list.settings[settings.getColumn(0).getString()] = settings.getColumn(1).getString();
  return list;
}

void HistoryStore::applyListChange(const ListChange& change) {
  Statements& st = *m_statements;
  if (change.replacesList) {
    st.leaveList.reset();
    st.leaveList.exec();
  }
  for (const ListEntry& e : change.entries) {
    if (e.isNew) {
      SQLite::Statement& s = st.insertItem;
      s.reset();
      s.bind(1, static_cast<std::int64_t>(e.id));
      s.bindNoCopy(2, e.title);
      s.bind(3, e.position);
      s.bind(4, static_cast<std::int64_t>(e.firstAdded));
      s.exec();
    } else {
      SQLite::Statement& s = st.placeItem;
      s.reset();
      s.bind(1, e.position);
      s.bind(2, static_cast<std::int64_t>(e.id));
      s.exec();
    }
  }
  countList();
}

void HistoryStore::recordCheck(const CheckRecord& check, const ItemFigures& after, const ShownCells& shown) {
  Statements& st = *m_statements;
  SQLite::Statement& insert = st.insertCheck;
  insert.reset();
  insert.bind(1, static_cast<std::int64_t>(check.item));
  insert.bind(2, static_cast<std::int64_t>(check.at));
  insert.bind(3, static_cast<int>(check.verdict));
  insert.bindNoCopy(4, check.count);
  insert.bindNoCopy(5, check.reason);
  insert.bind(6, check.dropped ? 1 : 0);
  if (m_layout >= 2) insert.bind(7, check.answer);
  insert.exec();
  if (!m_derived) {
    updateItem(check.item, after, shown);
    return;
  }
  DerivedStatements& d = *m_derived;
  const ItemBefore before = itemBefore(check.item);
  if (derived(check.item)) {
    if (before.verdict != static_cast<int>(check.verdict) || check.dropped) {
      SQLite::Statement& change = d.insertChange;
      change.reset();
      change.bind(1, static_cast<std::int64_t>(check.item));
      change.bind(2, static_cast<std::int64_t>(check.at));
      change.bind(3, static_cast<int>(check.verdict));
      change.bind(4, check.answer);
      change.bindNoCopy(5, check.count);
      change.bind(6, check.dropped ? 1 : 0);
      change.exec();
    }
    SQLite::Statement& day = d.addItemDay;
    day.reset();
    day.bind(1, static_cast<std::int64_t>(check.item));
    day.bind(2, localDay(check.at));
    day.bind(3, check.verdict == CheckVerdict::Indexed ? 1 : 0);
    day.bind(4, check.verdict == CheckVerdict::NotIndexed ? 1 : 0);
    day.bind(5, check.verdict == CheckVerdict::Failed ? 1 : 0);
    day.exec();
  }
  SQLite::Statement& last = d.lastVerdict;
  last.reset();
  last.bind(1, static_cast<int>(check.verdict));
  last.bind(2, static_cast<std::int64_t>(check.item));
  last.exec();
  updateItem(check.item, after, shown);
  const bool newly = before.known != IndexState::Indexed && after.lastKnown == IndexState::Indexed;
  if (before.onList) recountKnown(before.known, after.lastKnown);
  addToListDay(check.at, 0, newly && before.onList ? 1 : 0);
}

HistoryStore::ItemBefore HistoryStore::itemBefore(ItemId item) {
  SQLite::Statement& s = m_derived->itemBefore;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  ItemBefore before;
  if (s.executeStep()) {
    before.known = indexStateFrom(s.getColumn(0).getInt());
    before.verdict = s.getColumn(1).getInt();
    before.onList = s.getColumn(2).getInt() != 0;
  }
  s.reset();
  return before;
}

void HistoryStore::recountKnown(IndexState before, IndexState after) {
  if (before == after) return;
  m_listIndexed += (after == IndexState::Indexed) - (before == IndexState::Indexed);
  m_listNotIndexed += (after == IndexState::NotIndexed) - (before == IndexState::NotIndexed);
}

void HistoryStore::countList() {
  if (!m_derived) return;
  SQLite::Statement count(*m_db,
                          "SELECT COALESCE(SUM(last_known = 1), 0), COALESCE(SUM(last_known = 2), 0) FROM items "
                          "WHERE position IS NOT NULL");
  count.executeStep();
  m_listIndexed = count.getColumn(0).getInt();
  m_listNotIndexed = count.getColumn(1).getInt();
}

void HistoryStore::addToListDay(EpochMs at, int dropped, int newlyIndexed) {
  SQLite::Statement& s = m_derived->addListDay;
  s.reset();
  s.bind(1, localDay(at));
  s.bind(2, m_listIndexed);
  s.bind(3, m_listNotIndexed);
  s.bind(4, dropped);
  s.bind(5, newlyIndexed);
  s.exec();
}

void HistoryStore::confirmDrop(ItemId item, EpochMs checkAt, const ItemFigures& after, const ShownCells& shown) {
  SQLite::Statement& mark = m_statements->markDrop;
  mark.reset();
  mark.bind(1, static_cast<std::int64_t>(item));
  mark.bind(2, static_cast<std::int64_t>(checkAt));
  mark.exec();
  if (!m_derived) {
    updateItem(item, after, shown);
    return;
  }
  DerivedStatements& d = *m_derived;
  const ItemBefore before = itemBefore(item);
  if (derived(item)) {
    // The drop is a state change even when its check repeated the one before.
    SQLite::Statement& change = d.markChangeDrop;
    change.reset();
    change.bind(1, static_cast<std::int64_t>(item));
    change.bind(2, static_cast<std::int64_t>(checkAt));
    if (change.exec() == 0) {
      SQLite::Statement& copy = d.changeFromCheck;
      copy.reset();
      copy.bind(1, static_cast<std::int64_t>(item));
      copy.bind(2, static_cast<std::int64_t>(checkAt));
      copy.exec();
    }
  }
  updateItem(item, after, shown);
  if (before.onList) recountKnown(before.known, after.lastKnown);
  addToListDay(checkAt, before.onList ? 1 : 0, 0);
}

void HistoryStore::updateItem(ItemId item, const ItemFigures& after, const ShownCells& shown) {
  SQLite::Statement& update = m_statements->updateItem;
  update.reset();
  update.bind(1, static_cast<int>(after.lastKnown));
  bindOptional(update, 2, after.firstIndexed);
  bindOptional(update, 3, after.lastChecked);
  update.bind(4, after.drops);
  update.bind(5, shown.state);
  update.bindNoCopy(6, shown.count);
  update.bindNoCopy(7, shown.time);
  update.bindNoCopy(8, shown.reason);
  update.bind(9, static_cast<std::int64_t>(item));
  update.exec();
}

void HistoryStore::rewriteList(const StoredList& list) {
  Statements& st = *m_statements;
  st.leaveList.reset();
  st.leaveList.exec();
  const auto put = [&](const StoredRow& r, std::optional<int> position) {
    SQLite::Statement& s = st.upsertItem;
    s.reset();
    s.bind(1, static_cast<std::int64_t>(r.item.id));
    s.bindNoCopy(2, r.item.title);
    if (position) {
      s.bind(3, *position);
    } else {
      s.bind(3);
    }
    s.bind(4, static_cast<std::int64_t>(r.item.firstAdded));
    s.bind(5, static_cast<int>(r.item.lastKnown));
    bindOptional(s, 6, r.item.firstIndexed);
    bindOptional(s, 7, r.item.lastChecked);
    s.bind(8, r.item.drops);
    s.bind(9, r.shown.state);
    s.bindNoCopy(10, r.shown.count);
    s.bindNoCopy(11, r.shown.time);
    s.bindNoCopy(12, r.shown.reason);
    s.exec();
  };
  for (std::size_t i = 0; i < list.rows.size(); ++i) put(list.rows[i], static_cast<int>(i) + 1);
  for (const StoredRow& r : list.offList) put(r, std::nullopt);
  for (const auto& [name, value] : list.settings) setSetting(name, value);
  countList();
}

bool HistoryStore::readOnly() { return sqlite3_db_readonly(m_db->getHandle(), "main") == 1; }

void HistoryStore::setSetting(const std::string& name, const std::string& value) {
  SQLite::Statement& s = m_statements->writeSetting;
  s.reset();
  s.bindNoCopy(1, name);
  s.bindNoCopy(2, value);
  s.exec();
}

std::vector<CheckRecord> HistoryStore::checksOf(ItemId item) {
  std::vector<CheckRecord> checks;
  SQLite::Statement& s = m_statements->checksOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  while (s.executeStep()) {
    CheckRecord c;
    c.item = s.getColumn(0).getInt64();
    c.at = s.getColumn(1).getInt64();
    c.verdict = verdictFrom(s.getColumn(2).getInt());
    c.count = s.getColumn(3).getString();
    c.reason = s.getColumn(4).getString();
    c.dropped = s.getColumn(5).getInt() != 0;
    c.answer = s.getColumn(6).getInt();
    checks.push_back(std::move(c));
  }
  return checks;
}

namespace {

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

// The state changes and daily figures of checks, oldest first, as they are kept.
void deriveFrom(const std::vector<CheckRecord>& checks, ItemTimeline& timeline) {
  int before = 0;
  for (const CheckRecord& c : checks) {
    if (static_cast<int>(c.verdict) != before || c.dropped) {
      timeline.changes.push_back({c.at, c.verdict, c.answer, c.count, c.dropped});
    }
    before = static_cast<int>(c.verdict);
    const DayNumber day = localDay(c.at);
    if (timeline.days.empty() || timeline.days.back().day != day) timeline.days.push_back({day});
    ItemDay& d = timeline.days.back();
    ++d.checks;
    d.found += c.verdict == CheckVerdict::Indexed;
    d.notFound += c.verdict == CheckVerdict::NotIndexed;
    d.failed += c.verdict == CheckVerdict::Failed;
  }
  std::sort(timeline.days.begin(), timeline.days.end(),
            [](const ItemDay& a, const ItemDay& b) { return a.day < b.day; });
}

}  // namespace

ItemTimeline HistoryStore::timelineOf(ItemId item) {
  ItemTimeline timeline;
  if (!derived(item)) {
    // Not derived yet (or a file written as an earlier version did): from its checks.
    deriveFrom(checksOf(item), timeline);
  } else {
    DerivedStatements& d = *m_derived;
    d.changesOf.reset();
    d.changesOf.bind(1, static_cast<std::int64_t>(item));
    while (d.changesOf.executeStep()) {
      timeline.changes.push_back({d.changesOf.getColumn(0).getInt64(), verdictFrom(d.changesOf.getColumn(1).getInt()),
                                  d.changesOf.getColumn(2).getInt(), d.changesOf.getColumn(3).getString(),
                                  d.changesOf.getColumn(4).getInt() != 0});
    }
    d.daysOf.reset();
    d.daysOf.bind(1, static_cast<std::int64_t>(item));
    while (d.daysOf.executeStep()) {
      timeline.days.push_back({d.daysOf.getColumn(0).getInt(), d.daysOf.getColumn(1).getInt(),
                               d.daysOf.getColumn(2).getInt(), d.daysOf.getColumn(3).getInt(),
                               d.daysOf.getColumn(4).getInt()});
    }
  }
  if (m_derived) {
    SQLite::Statement& last = m_derived->lastChecks;
    last.reset();
    last.bind(1, static_cast<std::int64_t>(item));
    while (last.executeStep()) timeline.lastChecks.push_back(checkFrom(last));
    std::reverse(timeline.lastChecks.begin(), timeline.lastChecks.end());
  } else {
    timeline.lastChecks = checksOf(item);
    if (timeline.lastChecks.size() > static_cast<std::size_t>(kLastChecksKept)) {
      timeline.lastChecks.erase(timeline.lastChecks.begin(), timeline.lastChecks.end() - kLastChecksKept);
    }
  }
  return timeline;
}

std::vector<ListDay> HistoryStore::listDays(DayNumber from) {
  std::vector<ListDay> days;
  if (!m_derived) return days;
  SQLite::Statement& s = m_derived->listDays;
  s.reset();
  s.bind(1, from);
  while (s.executeStep()) {
    days.push_back({s.getColumn(0).getInt(), s.getColumn(1).getInt(), s.getColumn(2).getInt(), s.getColumn(3).getInt(),
                    s.getColumn(4).getInt()});
  }
  return days;
}

std::optional<std::string> HistoryStore::setting(const std::string& name) {
  SQLite::Statement s(*m_db, "SELECT value FROM settings WHERE name = ?");
  s.bind(1, name);
  if (!s.executeStep()) return std::nullopt;
  return s.getColumn(0).getString();
}

DeriveProgress HistoryStore::deriveProgress() {
  DeriveProgress p;
  if (!m_derived) return p;
  p.total = std::max<std::int64_t>(0, m_deriveUntil - 1);
  p.finished = m_deriveFrom >= m_deriveUntil;
  p.done = p.finished ? p.total : std::max<std::int64_t>(0, m_deriveFrom - 1);
  return p;
}

DeriveProgress HistoryStore::deriveStep(int items) {
  if (!m_derived || m_deriveFrom >= m_deriveUntil) return deriveProgress();
  // The last item of this step: `items` ids on, or the last one waiting.
  SQLite::Statement upper(*m_db, "SELECT id FROM items WHERE id >= ? AND id < ? ORDER BY id LIMIT 1 OFFSET ?");
  upper.bind(1, static_cast<std::int64_t>(m_deriveFrom));
  upper.bind(2, static_cast<std::int64_t>(m_deriveUntil));
  upper.bind(3, std::max(0, items - 1));
  const ItemId last = upper.executeStep() ? upper.getColumn(0).getInt64() : m_deriveUntil - 1;
  releaseSnapshots(*m_db);
  SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
  for (const char* sql : {kDeriveChanges, kDeriveDays, kDeriveLastVerdict}) {
    SQLite::Statement step(*m_db, sql);
    step.bind(1, static_cast<std::int64_t>(m_deriveFrom));
    step.bind(2, static_cast<std::int64_t>(last));
    step.exec();
  }
  const ItemId next = last + 1;
  SQLite::Statement from(*m_db, "UPDATE upkeep SET value = ? WHERE name = 'derive_from'");
  from.bind(1, static_cast<std::int64_t>(next));
  from.exec();
  if (next >= m_deriveUntil) rebuildListDays();
  transaction.commit();
  m_deriveFrom = next;
  return deriveProgress();
}

// The list's daily figures replayed from every item's state changes: what a
// file of an earlier version meant, day by day, for the items on the list now.
void HistoryStore::rebuildListDays() {
  m_db->exec("DELETE FROM list_days");
  // Every day with a check has its figures, as when they are kept live.
  std::vector<DayNumber> days;
  SQLite::Statement checked(*m_db, "SELECT DISTINCT day FROM item_days ORDER BY day");
  while (checked.executeStep()) days.push_back(checked.getColumn(0).getInt());
  SQLite::Statement changes(*m_db,
                            "SELECT c.item, c.at, c.verdict, c.dropped FROM changes c JOIN items i ON i.id = c.item "
                            "WHERE i.position IS NOT NULL ORDER BY c.at, c.id");
  SQLite::Statement put(
      *m_db, "INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed) VALUES (?, ?, ?, ?, ?)");
  std::unordered_map<ItemId, IndexState> known;
  int indexed = 0, notIndexed = 0;
  bool more = changes.executeStep();
  for (DayNumber day : days) {
    ListDay today{day};
    for (; more && localDay(changes.getColumn(1).getInt64()) <= day; more = changes.executeStep()) {
      const ItemId item = changes.getColumn(0).getInt64();
      const CheckVerdict verdict = verdictFrom(changes.getColumn(2).getInt());
      const bool dropped = changes.getColumn(3).getInt() != 0;
      IndexState& state = known[item];
      const IndexState after = knownAfter(state, verdict, dropped);
      if (dropped) ++today.dropped;
      if (state != IndexState::Indexed && after == IndexState::Indexed) ++today.newlyIndexed;
      indexed += (after == IndexState::Indexed) - (state == IndexState::Indexed);
      notIndexed += (after == IndexState::NotIndexed) - (state == IndexState::NotIndexed);
      state = after;
    }
    put.reset();
    put.bind(1, day);
    put.bind(2, indexed);
    put.bind(3, notIndexed);
    put.bind(4, today.dropped);
    put.bind(5, today.newlyIndexed);
    put.exec();
  }
}

HistoryStore::TrimStep HistoryStore::trimChecks(EpochMs before, int window) {
  TrimStep step;
  const std::int64_t to = m_trimCursor + std::max(1, window);
  SQLite::Statement trim(*m_db, kTrimChecks);
  trim.bind(1, m_trimCursor);
  trim.bind(2, to);
  trim.bind(3, static_cast<std::int64_t>(before));
  trim.bind(4, kLastChecksKept);
  step.removed = trim.exec();
  // Checks are numbered as they come: the sweep is over at the first one after
  // the window that is young enough to stay.
  SQLite::Statement next(*m_db, "SELECT at FROM checks WHERE id > ? ORDER BY id LIMIT 1");
  next.bind(1, to);
  step.over = !next.executeStep() || next.getColumn(0).getInt64() >= before;
  m_trimCursor = step.over ? 0 : to;
  return step;
}

int HistoryStore::freePages(int pages) {
  m_db->exec("PRAGMA incremental_vacuum(" + std::to_string(std::max(1, pages)) + ")");
  return m_db->execAndGet("PRAGMA freelist_count").getInt();
}

bool HistoryStore::needsVacuum() { return m_db->execAndGet("PRAGMA auto_vacuum").getInt() != 2; }

void HistoryStore::vacuum() {
  // VACUUM needs every statement finished: they are made again after it.
  m_derived.reset();
  m_statements.reset();
  m_db->exec("PRAGMA auto_vacuum = INCREMENTAL");
  m_db->exec("VACUUM");
  prepare();
}

}  // namespace quorvane
