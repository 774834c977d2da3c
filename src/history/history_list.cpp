#include "history/history_list.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <exception>
#include <thread>

#include "history/sql_values.h"

namespace quorvane {
namespace {

constexpr const char* kItemColumns = "id, title, first_added, last_known, first_indexed, last_checked, drops";
// The rows of the list from one position to another, in order.
const std::string kCurrentRows = std::string("SELECT ") + kItemColumns +
                                 ", shown_state, shown_count, shown_time, shown_reason, position FROM items "
                                 "WHERE position IS NOT NULL AND position BETWEEN ? AND ? ORDER BY position";
// A long list is read in two halves side by side, the second on a connection of its own.
constexpr std::int64_t kSplitReadFrom = 20'000;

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

// Reads the rows at positions from..to in order, the row at position p at
// index p - 1: into out (sized for them all), or to the visitor, which takes them.
void readRows(SQLite::Statement& rows, std::int64_t from, std::int64_t to, std::vector<StoredRow>& out,
              ListVisitor* visitor) {
  rows.bind(1, from);
  rows.bind(2, to);
  if (!rows.executeStep()) return;
  const ItemColumns item(rows);
  const SQLite::Column position = rows.getColumn(11), state = rows.getColumn(7), count = rows.getColumn(8),
                       time = rows.getColumn(9), reason = rows.getColumn(10);
  StoredRow visited;
  do {
    const auto index = static_cast<std::size_t>(position.getInt64() - 1);
    StoredRow& r = visitor ? visited : out[index];
    r.item = item.read();
    r.shown.state = state.getInt();
    r.shown.count = textOf(count);
    r.shown.time = textOf(time);
    r.shown.reason = textOf(reason);
    if (visitor) visitor->visit(index, r);
  } while (rows.executeStep());
}

}  // namespace

StoredList readList(SQLite::Database& db, const std::string& name, ListVisitor* visitor) {
  StoredList list;
  std::int64_t rows = 0, lowest = 1, last = 0;
  {
    SQLite::Statement span(db,
                           "SELECT COUNT(*), COALESCE(MIN(position), 1), COALESCE(MAX(position), 0) FROM items "
                           "WHERE position IS NOT NULL");
    span.executeStep();
    rows = span.getColumn(0).getInt64();
    lowest = span.getColumn(1).getInt64();
    last = span.getColumn(2).getInt64();
  }
  // The list is written whole, numbered 1..n; a file that says otherwise is not ours as written.
  if (lowest != 1 || last != rows) throw SQLite::Exception("list positions with gaps", SQLITE_CORRUPT);
  if (visitor) {
    visitor->sized(static_cast<std::size_t>(last));
  } else {
    list.rows.resize(static_cast<std::size_t>(last));
  }
  if (last < kSplitReadFrom) {
    SQLite::Statement statement(db, kCurrentRows);
    readRows(statement, 1, last, list.rows, visitor);
  } else {
    // Two halves side by side; each thread writes only the indexes of its half.
    const std::int64_t middle = last / 2;
    std::exception_ptr upperFailed;
    std::thread second([&] {
      try {
        SQLite::Database other(name, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX | SQLite::OPEN_URI);
        SQLite::Statement statement(other, kCurrentRows);
        readRows(statement, middle + 1, last, list.rows, visitor);
      } catch (...) {
        upperFailed = std::current_exception();
      }
    });
    try {
      SQLite::Statement statement(db, kCurrentRows);
      readRows(statement, 1, middle, list.rows, visitor);
    } catch (...) {
      second.join();
      throw;
    }
    second.join();
    if (upperFailed) std::rethrow_exception(upperFailed);
  }
  {
    SQLite::Statement off(db, std::string("SELECT ") + kItemColumns +
                                  ", shown_state, shown_count, shown_time, shown_reason FROM items "
                                  "WHERE position IS NULL ORDER BY id");
    if (off.executeStep()) {
      const ItemColumns item(off);
      const SQLite::Column state = off.getColumn(7), count = off.getColumn(8), time = off.getColumn(9),
                           reason = off.getColumn(10);
      do {
        list.offList.push_back({item.read(), {state.getInt(), textOf(count), textOf(time), textOf(reason)}});
      } while (off.executeStep());
    }
  }
  list.nextId = db.execAndGet("SELECT COALESCE(MAX(id), 0) + 1 FROM items").getInt64();
  SQLite::Statement settings(db, "SELECT name, value FROM settings");
  while (settings.executeStep()) list.settings[settings.getColumn(0).getString()] = settings.getColumn(1).getString();
  return list;
}

struct ListTable::Statements {
  explicit Statements(SQLite::Database& db)
      : setAside(db, "UPDATE items SET position = -position WHERE position > 0"),
        insertItem(db, "INSERT INTO items (id, title, position, first_added) VALUES (?, ?, ?, ?)"),
        placeItem(db, "UPDATE items SET position = ? WHERE id = ?"),
        // An item that was not on the list (or is new) joins it.
        joinIfOff(db,
                  "INSERT OR REPLACE INTO membership (item, at, joined) SELECT ?1, ?2, 1 "
                  "WHERE NOT EXISTS (SELECT 1 FROM items WHERE id = ?1 AND position < 0)"),
        leaveIfOn(db,
                  "INSERT OR REPLACE INTO membership (item, at, joined) SELECT ?1, ?2, 0 "
                  "WHERE EXISTS (SELECT 1 FROM items WHERE id = ?1 AND position < 0)"),
        leavers(db,
                "INSERT OR REPLACE INTO membership (item, at, joined) SELECT id, ?, 0 FROM items WHERE position < 0"),
        leave(db, "UPDATE items SET position = NULL WHERE position < 0"),
        upsertItem(
            db,
            "INSERT INTO items (id, title, position, first_added, last_known, first_indexed, last_checked, "
            "drops, shown_state, shown_count, shown_time, shown_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET title = excluded.title, position = excluded.position, "
            "first_added = excluded.first_added, last_known = excluded.last_known, "
            "first_indexed = excluded.first_indexed, last_checked = excluded.last_checked, "
            "drops = excluded.drops, shown_state = excluded.shown_state, shown_count = excluded.shown_count, "
            "shown_time = excluded.shown_time, shown_reason = excluded.shown_reason"),
        before(db, "SELECT last_known, last_verdict, position IS NOT NULL FROM items WHERE id = ?"),
        afterCheck(db,
                   "UPDATE items SET last_known = ?, first_indexed = ?, last_checked = ?, drops = ?, "
                   "shown_state = ?, shown_count = ?, shown_time = ?, shown_reason = ?, last_verdict = ?, "
                   "checks = checks + 1, failed = failed + ? WHERE id = ?"),
        update(db,
               "UPDATE items SET last_known = ?, first_indexed = ?, last_checked = ?, drops = ?, "
               "shown_state = ?, shown_count = ?, shown_time = ?, shown_reason = ? WHERE id = ?"),
        countOnList(db,
                    "SELECT COALESCE(SUM(last_known = 1), 0), COALESCE(SUM(last_known = 2), 0) FROM items "
                    "WHERE position IS NOT NULL"),
        membershipOf(db, "SELECT at, joined FROM membership WHERE item = ? ORDER BY at"),
        totalsOf(db, "SELECT checks, failed FROM items WHERE id = ?") {}
  SQLite::Statement setAside, insertItem, placeItem, joinIfOff, leaveIfOn, leavers, leave, upsertItem;
  SQLite::Statement before, afterCheck, update, countOnList, membershipOf, totalsOf;
};

ListTable::ListTable(SQLite::Database& db) : m_db(db), m_s(std::make_unique<Statements>(db)) {}
ListTable::~ListTable() = default;

namespace {
void runWithItemAndTime(SQLite::Statement& s, ItemId item, EpochMs at) {
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  s.bind(2, static_cast<std::int64_t>(at));
  s.exec();
}
}  // namespace

void ListTable::apply(const ListChange& change) {
  Statements& s = *m_s;
  // The rows of the list before stand aside (negative places) until the new list is placed;
  // those still aside then left it.
  if (change.replacesList) {
    s.setAside.reset();
    s.setAside.exec();
  }
  for (const ListEntry& e : change.entries) {
    const EpochMs at = change.at != 0 ? change.at : e.firstAdded;
    if (e.isNew) {
      SQLite::Statement& insert = s.insertItem;
      insert.reset();
      insert.bind(1, static_cast<std::int64_t>(e.id));
      insert.bindNoCopy(2, e.title);
      insert.bind(3, e.position);
      insert.bind(4, static_cast<std::int64_t>(e.firstAdded));
      insert.exec();
    }
    runWithItemAndTime(s.joinIfOff, e.id, at);
    if (!e.isNew) {
      SQLite::Statement& place = s.placeItem;
      place.reset();
      place.bind(1, e.position);
      place.bind(2, static_cast<std::int64_t>(e.id));
      place.exec();
    }
  }
  if (change.replacesList) {
    s.leavers.reset();
    s.leavers.bind(1, static_cast<std::int64_t>(change.at));
    s.leavers.exec();
    s.leave.reset();
    s.leave.exec();
  }
}

void ListTable::rewrite(const StoredList& list, EpochMs at) {
  Statements& s = *m_s;
  s.setAside.reset();
  s.setAside.exec();
  const auto put = [&](const StoredRow& r, std::optional<int> position) {
    runWithItemAndTime(position ? s.joinIfOff : s.leaveIfOn, r.item.id, at);
    SQLite::Statement& u = s.upsertItem;
    u.reset();
    u.bind(1, static_cast<std::int64_t>(r.item.id));
    u.bindNoCopy(2, r.item.title);
    if (position) {
      u.bind(3, *position);
    } else {
      u.bind(3);
    }
    u.bind(4, static_cast<std::int64_t>(r.item.firstAdded));
    u.bind(5, static_cast<int>(r.item.lastKnown));
    bindOptional(u, 6, r.item.firstIndexed);
    bindOptional(u, 7, r.item.lastChecked);
    u.bind(8, r.item.drops);
    u.bind(9, r.shown.state);
    u.bindNoCopy(10, r.shown.count);
    u.bindNoCopy(11, r.shown.time);
    u.bindNoCopy(12, r.shown.reason);
    u.exec();
  };
  for (std::size_t i = 0; i < list.rows.size(); ++i) put(list.rows[i], static_cast<int>(i) + 1);
  for (const StoredRow& r : list.offList) put(r, std::nullopt);
  s.leavers.reset();
  s.leavers.bind(1, static_cast<std::int64_t>(at));
  s.leavers.exec();
  s.leave.reset();
  s.leave.exec();
}

ItemBefore ListTable::before(ItemId item) {
  SQLite::Statement& s = m_s->before;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  ItemBefore b;
  if (s.executeStep()) {
    b.known = indexStateFrom(s.getColumn(0).getInt());
    b.verdict = s.getColumn(1).getInt();
    b.onList = s.getColumn(2).getInt() != 0;
  }
  s.reset();
  return b;
}

namespace {

// The figures and the shown cells an item's row keeps, as ?1 to ?8 of `u`.
void bindFigures(SQLite::Statement& u, const ItemFigures& after, const ShownCells& shown) {
  u.bind(1, static_cast<int>(after.lastKnown));
  bindOptional(u, 2, after.firstIndexed);
  bindOptional(u, 3, after.lastChecked);
  u.bind(4, after.drops);
  u.bind(5, shown.state);
  u.bindNoCopy(6, shown.count);
  u.bindNoCopy(7, shown.time);
  u.bindNoCopy(8, shown.reason);
}

}  // namespace

void ListTable::afterCheck(ItemId item, const ItemFigures& after, const ShownCells& shown, CheckVerdict verdict) {
  SQLite::Statement& u = m_s->afterCheck;
  u.reset();
  bindFigures(u, after, shown);
  u.bind(9, static_cast<int>(verdict));
  u.bind(10, verdict == CheckVerdict::Failed ? 1 : 0);
  u.bind(11, static_cast<std::int64_t>(item));
  u.exec();
}

void ListTable::update(ItemId item, const ItemFigures& after, const ShownCells& shown) {
  SQLite::Statement& u = m_s->update;
  u.reset();
  bindFigures(u, after, shown);
  u.bind(9, static_cast<std::int64_t>(item));
  u.exec();
}

std::pair<int, int> ListTable::countOnList() {
  SQLite::Statement& s = m_s->countOnList;
  s.reset();
  s.executeStep();
  const std::pair<int, int> counts{s.getColumn(0).getInt(), s.getColumn(1).getInt()};
  s.reset();
  return counts;
}

std::vector<MembershipChange> ListTable::membershipOf(ItemId item) {
  std::vector<MembershipChange> out;
  SQLite::Statement& s = m_s->membershipOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  while (s.executeStep()) out.push_back({s.getColumn(0).getInt64(), s.getColumn(1).getInt() != 0});
  s.reset();
  return out;
}

CheckTotals ListTable::totalsOf(ItemId item) {
  SQLite::Statement& s = m_s->totalsOf;
  s.reset();
  s.bind(1, static_cast<std::int64_t>(item));
  CheckTotals t;
  if (s.executeStep()) t = {s.getColumn(0).getInt64(), s.getColumn(1).getInt64()};
  s.reset();
  return t;
}

}  // namespace quorvane
