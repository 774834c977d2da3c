#include "earlier_layouts.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>
#include <string>

#include "history/history_schema.h"

namespace quorvane {
namespace {

// The schemas of the earlier layouts, as those versions made them.
constexpr const char* kLayout1 = R"sql(
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  position INTEGER,
  first_added INTEGER NOT NULL,
  last_known INTEGER NOT NULL DEFAULT 0,
  first_indexed INTEGER,
  last_checked INTEGER,
  drops INTEGER NOT NULL DEFAULT 0,
  shown_state INTEGER NOT NULL DEFAULT 0,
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
  verdict INTEGER NOT NULL,
  count TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  dropped INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX checks_by_item ON checks(item, id);
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";
constexpr const char* kLayout2 = "ALTER TABLE checks ADD COLUMN answer INTEGER NOT NULL DEFAULT 0;";
constexpr const char* kLayout3 = R"sql(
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
  day INTEGER NOT NULL,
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
)sql";

}  // namespace

void writeEarlierLayout(const std::filesystem::path& from, const std::filesystem::path& to, int layout) {
  if (layout < 1 || layout >= kFirstCurrentLayout) throw std::invalid_argument("not an earlier layout");
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(to.string() + tail, ec);
  SQLite::Database db(to, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  addHistoryFunctions(db);
  // The third layout's files gave their free pages back; the first two did not.
  if (layout == 3) db.exec("PRAGMA auto_vacuum = INCREMENTAL");
  db.exec("PRAGMA journal_mode = WAL");
  SQLite::Statement attach(db, "ATTACH DATABASE ? AS cur");
  attach.bind(1, from.string());
  attach.exec();
  attach.reset();
  SQLite::Transaction t(db);
  db.exec(kLayout1);
  if (layout >= 2) db.exec(kLayout2);
  if (layout >= 3) db.exec(kLayout3);
  const std::string items =
      "id, title, position, first_added, last_known, first_indexed, last_checked, drops, shown_state, shown_count, "
      "shown_time, shown_reason";
  db.exec("INSERT INTO items (" + items + (layout >= 3 ? ", last_verdict" : "") + ") SELECT " + items +
          (layout >= 3 ? ", last_verdict" : "") + " FROM cur.items");
  const std::string checks = "id, item, at, verdict, count, reason, dropped";
  db.exec("INSERT INTO checks (" + checks + (layout >= 2 ? ", answer" : "") + ") SELECT " + checks +
          (layout >= 2 ? ", answer" : "") + " FROM cur.checks ORDER BY id");
  db.exec("INSERT INTO settings (name, value) SELECT name, value FROM cur.settings");
  if (layout >= 3) {
    db.exec(
        "INSERT INTO changes (item, at, verdict, answer, count, dropped) SELECT item, at, verdict, answer, count, "
        "dropped FROM cur.changes ORDER BY at, item");
    db.exec(
        "INSERT INTO item_days (item, day, checks, found, not_found, failed) SELECT item, local_day(at) AS d, "
        "COUNT(*), SUM(verdict = 1), SUM(verdict = 2), SUM(verdict = 3) FROM cur.checks GROUP BY item, d");
    db.exec(
        "INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed) SELECT day, indexed, "
        "not_indexed, dropped, newly_indexed FROM cur.list_days");
    // Kept from its start: nothing waits to be derived.
    db.exec("INSERT INTO upkeep (name, value) VALUES ('derive_from', 0), ('derive_until', 1)");
  }
  db.exec("PRAGMA user_version = " + std::to_string(layout));
  t.commit();
  db.exec("DETACH DATABASE cur");
}

}  // namespace quorvane
