#include "history/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <exception>
#include <thread>

namespace quorvane {
namespace {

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
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion, "one step per version");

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

}  // namespace

bool isDamageError(const SQLite::Exception& e) {
  const int code = e.getErrorCode();
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT || code == SQLITE_SCHEMA ||
         code == SQLITE_ERROR;
}

struct HistoryStore::Statements {
  explicit Statements(SQLite::Database& db)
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
        insertCheck(
            db, "INSERT INTO checks (item, at, verdict, count, reason, dropped, answer) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        markDrop(db, "UPDATE checks SET dropped = 1 WHERE id = (SELECT max(id) FROM checks WHERE item = ? AND at = ?)"),
        updateItem(db,
                   "UPDATE items SET last_known = ?, first_indexed = ?, last_checked = ?, drops = ?, "
                   "shown_state = ?, shown_count = ?, shown_time = ?, shown_reason = ? WHERE id = ?"),
        checksOf(db, "SELECT item, at, verdict, count, reason, dropped, answer FROM checks WHERE item = ? ORDER BY id"),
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

HistoryStore::HistoryStore(const std::filesystem::path& file)
    // One thread at a time uses a connection: SQLite's own locking is not needed.
    : m_file(file),
      m_db(std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                              2000)) {
  sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // A file that is not a database fails here, on its first read.
  const int version = schemaVersion();
  if (version > kHistorySchemaVersion) throw NewerHistoryError(version);
  m_db->exec("PRAGMA journal_mode = WAL");
  // In WAL mode a commit survives the process being killed; only a power cut
  // may lose the last ones, never the file.
  m_db->exec("PRAGMA synchronous = NORMAL");
  migrate();
  m_statements = std::make_unique<Statements>(*m_db);
}

HistoryStore::~HistoryStore() = default;

int HistoryStore::schemaVersion() { return m_db->execAndGet("PRAGMA user_version").getInt(); }

void HistoryStore::migrate() {
  for (const Migration& m : kMigrations) {
    if (schemaVersion() >= m.version) continue;
    SQLite::Transaction transaction(*m_db);
    m_db->exec(m.sql);
    m_db->exec("PRAGMA user_version = " + std::to_string(m.version));
    transaction.commit();
  }
}

bool HistoryStore::quickCheck() {
  SQLite::Statement check(*m_db, "PRAGMA quick_check(1)");
  return check.executeStep() && check.getColumn(0).getString() == "ok";
}

void HistoryStore::markSound() { sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr); }

void HistoryStore::writeBatch(const std::function<void()>& writes) {
  if (!sqlite3_get_autocommit(m_db->getHandle())) m_db->tryExec("ROLLBACK");
  // Immediate: the write lock is taken (waiting for the alerts' outbox on the same file) before
  // anything is read, so the transaction never fails halfway on a snapshot that went stale.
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
  insert.bind(7, check.answer);
  insert.exec();
  updateItem(check.item, after, shown);
}

void HistoryStore::confirmDrop(ItemId item, EpochMs checkAt, const ItemFigures& after, const ShownCells& shown) {
  SQLite::Statement& mark = m_statements->markDrop;
  mark.reset();
  mark.bind(1, static_cast<std::int64_t>(item));
  mark.bind(2, static_cast<std::int64_t>(checkAt));
  mark.exec();
  updateItem(item, after, shown);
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

}  // namespace quorvane
