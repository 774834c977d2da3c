#include "history/history_adoption.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <map>

#include "core/settings.h"
#include "history/history_schema.h"
#include "history/list_replay.h"
#include "history/sql_values.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kWholeItem = std::numeric_limits<std::int64_t>::max();

// A path as an SQLite URI, so that the source is attached read-only whatever its name holds.
std::string readOnlyUri(const fs::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

// The first layout kept no kind of answer: its checks get the one their verdict tells.
std::string answerOf(int layout) {
  return layout == 1 ? "CASE WHEN verdict IN (1, 2) THEN verdict ELSE 0 END" : "answer";
}

std::int64_t upkeepNumber(SQLite::Database& db, const char* name, std::int64_t fallback = 0) {
  SQLite::Statement s(db, "SELECT value FROM upkeep WHERE name = ?");
  s.bind(1, name);
  return s.executeStep() && !s.getColumn(0).isNull() ? s.getColumn(0).getInt64() : fallback;
}

void setUpkeep(SQLite::Database& db, const char* name, std::int64_t value) {
  SQLite::Statement s(db, "INSERT OR REPLACE INTO upkeep (name, value) VALUES (?, ?)");
  s.bind(1, name);
  s.bind(2, value);
  s.exec();
}

bool sourceHasTable(SQLite::Database& db, const char* table) {
  SQLite::Statement s(db, "SELECT 1 FROM src.sqlite_master WHERE type = 'table' AND name = ?");
  s.bind(1, table);
  return s.executeStep();
}

// Binds ?1..?4 to the range of the source's checks (item, id) from..to.
void bindRange(SQLite::Statement& s, std::int64_t fromItem, std::int64_t fromCheck, std::int64_t toItem,
               std::int64_t toCheck) {
  s.bind(1, fromItem);
  s.bind(2, fromCheck);
  s.bind(3, toItem);
  s.bind(4, toCheck);
}

// The checks (item, id) from (?1, ?2) to (?3, ?4), in terms the index on (item, id) seeks
// by: a row value compared as a whole seeks by the item alone and reads the item's
// earlier checks too, which makes each step of an item with many checks slow.
std::string inRange(bool oneItem, const std::string& table = "") {
  const std::string item = table + "item", id = table + "id";
  if (oneItem) return "(" + item + " = ?1 AND " + id + " >= ?2 AND " + id + " <= ?4)";
  return "((" + item + " = ?1 AND " + id + " >= ?2) OR (" + item + " > ?1 AND " + item + " < ?3) OR (" + item +
         " = ?3 AND " + id + " <= ?4))";
}

}  // namespace

struct Adoption::State {
  std::string source;
  int layout = 0;
  bool derived = false;  // the source keeps state changes; else they come from its checks
  std::int64_t nextItem = 0, nextCheck = 0, until = 0;
  EpochMs began = 0, keepFrom = 0;
  std::int64_t done = 0, total = 0;
};

void beginAdoption(SQLite::Database& db, const std::string& sourceName, int layout, EpochMs now, bool takeOutbox) {
  bool derived = layout >= 4;
  if (layout == 3) {
    // A file still deriving its figures when it was left has every check still: taken as one that kept only checks.
    SQLite::Statement s(db,
                        "SELECT (SELECT value FROM src.upkeep WHERE name = 'derive_from') >= "
                        "(SELECT value FROM src.upkeep WHERE name = 'derive_until')");
    derived = s.executeStep() && s.getColumn(0).getInt() != 0;
  }
  releaseSnapshots(db);
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  for (const char* table :
       {"items", "checks", "changes", "membership", "list_days", "settings", "upkeep", "adopt_days"}) {
    db.exec(std::string("DELETE FROM ") + table);
  }
  const std::string shown = "shown_state, shown_count, shown_time, shown_reason";
  const std::string figures =
      "id, title, position, first_added, last_known, first_indexed, last_checked, drops, " + shown;
  if (layout >= 4) {
    db.exec("INSERT INTO items (" + figures + ", last_verdict, checks, failed) SELECT " + figures +
            ", last_verdict, checks, failed FROM src.items");
  } else if (derived) {
    db.exec("INSERT INTO items (" + figures + ", last_verdict) SELECT " + figures + ", last_verdict FROM src.items");
  } else {
    // A check after this one is a state change when its verdict differs from the item's last one.
    db.exec("INSERT INTO items (" + figures + ", last_verdict) SELECT " + figures +
            ", COALESCE((SELECT c.verdict FROM src.checks c WHERE c.item = i.id ORDER BY c.id DESC LIMIT 1), 0) "
            "FROM src.items i");
  }
  db.exec("INSERT INTO settings (name, value) SELECT name, value FROM src.settings");
  if (takeOutbox && sourceHasTable(db, "alert_outbox")) {
    db.exec("DELETE FROM alert_outbox");
    db.exec(
        "INSERT INTO alert_outbox (id, channel, event, created_ms, attempts, next_try_ms) "
        "SELECT id, channel, event, created_ms, attempts, next_try_ms FROM src.alert_outbox");
  }
  // Checks made from now on are numbered after the source's, so the oldest are still the lowest.
  const std::int64_t lastCheck = db.execAndGet("SELECT COALESCE(MAX(id), 0) FROM src.checks").getInt64();
  const std::int64_t firstCheck = db.execAndGet("SELECT COALESCE(MIN(id), 1) FROM src.checks").getInt64();
  db.exec("DELETE FROM sqlite_sequence WHERE name = 'checks'");
  {
    SQLite::Statement seq(db, "INSERT INTO sqlite_sequence (name, seq) VALUES ('checks', ?)");
    seq.bind(1, lastCheck);
    seq.exec();
  }
  KeptSettings kept;
  const std::string keepKey(settingEntry(Setting::KeepChecksDays).key);
  {
    SQLite::Statement keep(db, "SELECT value FROM src.settings WHERE name = ?");
    keep.bind(1, keepKey);
    if (keep.executeStep()) kept[keepKey] = keep.getColumn(0).getString();
  }
  const long long keepDays = settingNumber(kept, Setting::KeepChecksDays);
  {
    SQLite::Statement source(db, "INSERT INTO upkeep (name, value) VALUES ('adopt_source', ?)");
    source.bind(1, sourceName);
    source.exec();
  }
  setUpkeep(db, "adopt_layout", layout);
  setUpkeep(db, "adopt_derived", derived ? 1 : 0);
  setUpkeep(db, "adopt_item", 0);
  setUpkeep(db, "adopt_check", 0);
  setUpkeep(db, "adopt_until", db.execAndGet("SELECT COALESCE(MAX(id), 0) + 1 FROM src.items").getInt64());
  setUpkeep(db, "adopt_began", now);
  setUpkeep(db, "adopt_keep_from", keepDays == 0 ? 0 : now - keepDays * 24 * 3600 * 1000);
  setUpkeep(db, "adopt_done", 0);
  setUpkeep(db, "adopt_total", lastCheck >= firstCheck ? lastCheck - firstCheck + 1 : 0);
  transaction.commit();
}

Adoption::Adoption(SQLite::Database& db, const fs::path& historyFile) : m_db(db), m_folder(historyFile.parent_path()) {
  load();
}

Adoption::~Adoption() = default;

void Adoption::load() {
  m_state.reset();
  m_progress = {};
  std::string source;
  {
    SQLite::Statement s(m_db, "SELECT value FROM upkeep WHERE name = 'adopt_source'");
    if (!s.executeStep()) return;
    source = s.getColumn(0).getString();
  }
  auto state = std::make_unique<State>();
  state->source = source;
  state->layout = static_cast<int>(upkeepNumber(m_db, "adopt_layout"));
  state->derived = upkeepNumber(m_db, "adopt_derived") != 0;
  state->nextItem = upkeepNumber(m_db, "adopt_item");
  state->nextCheck = upkeepNumber(m_db, "adopt_check");
  state->until = upkeepNumber(m_db, "adopt_until");
  state->began = upkeepNumber(m_db, "adopt_began");
  state->keepFrom = upkeepNumber(m_db, "adopt_keep_from");
  state->done = upkeepNumber(m_db, "adopt_done");
  state->total = upkeepNumber(m_db, "adopt_total");
  const fs::path file = m_folder / source;
  std::error_code ec;
  // Only a file of the name the adoption gave, beside the history, and still of its layout.
  const bool usable =
      source.find('/') == std::string::npos && fs::is_regular_file(file, ec) && layoutTables(state->layout).size() > 0;
  bool attached = false;
  if (usable) {
    try {
      SQLite::Statement attach(m_db, "ATTACH DATABASE ? AS src");
      attach.bind(1, readOnlyUri(file));
      attach.exec();
      attached = true;
      if (!missingColumns(m_db, "src", state->layout).empty()) throw SQLite::Exception("source changed", SQLITE_ERROR);
    } catch (const SQLite::Exception&) {
      if (attached) m_db.tryExec("DETACH DATABASE src");
      attached = false;
    }
  }
  if (!attached) {
    // The source is gone: what was adopted stays, the rest cannot be had.
    releaseSnapshots(m_db);
    SQLite::Transaction t(m_db, SQLite::TransactionBehavior::IMMEDIATE);
    m_db.exec("DELETE FROM upkeep WHERE name LIKE 'adopt\\_%' ESCAPE '\\'");
    m_db.exec("DELETE FROM adopt_days");
    t.commit();
    return;
  }
  m_state = std::move(state);
  m_progress = {m_state->done, m_state->total, true};
}

AdoptionProgress Adoption::step(int checks) {
  if (!m_state) return m_progress;
  State& s = *m_state;
  if (s.nextItem >= s.until) {
    finish();
    return m_progress;
  }
  const std::int64_t rows = std::max(1, checks);
  const std::int64_t items = std::max<std::int64_t>(1, rows / 10);
  const std::int64_t firstNew = s.nextCheck > 0 ? s.nextItem + 1 : s.nextItem;
  const std::int64_t itemCap = std::min(s.until - 1, firstNew + items - 1);
  std::int64_t toItem = itemCap, toCheck = kWholeItem;
  {
    // The rows-th check from the cursor ends the step, unless the items run out first:
    // sought within the cursor's item, then among the items after it.
    SQLite::Statement within(m_db, "SELECT id FROM src.checks WHERE item = ? AND id >= ? ORDER BY id LIMIT 1 OFFSET ?");
    within.bind(1, s.nextItem);
    within.bind(2, s.nextCheck);
    within.bind(3, rows - 1);
    if (within.executeStep()) {
      toItem = s.nextItem;
      toCheck = within.getColumn(0).getInt64();
    } else {
      SQLite::Statement left(m_db, "SELECT COUNT(*) FROM src.checks WHERE item = ? AND id >= ?");
      left.bind(1, s.nextItem);
      left.bind(2, s.nextCheck);
      left.executeStep();
      SQLite::Statement after(m_db,
                              "SELECT item, id FROM src.checks WHERE item > ? ORDER BY item, id LIMIT 1 OFFSET ?");
      after.bind(1, s.nextItem);
      after.bind(2, rows - 1 - left.getColumn(0).getInt64());
      if (after.executeStep() && after.getColumn(0).getInt64() <= itemCap) {
        toItem = after.getColumn(0).getInt64();
        toCheck = after.getColumn(1).getInt64();
      }
    }
  }
  // The last item all of whose checks are through after this step.
  std::int64_t lastDone = toItem;
  if (toCheck != kWholeItem) {
    SQLite::Statement more(m_db, "SELECT 1 FROM src.checks WHERE item = ? AND id > ? LIMIT 1");
    more.bind(1, toItem);
    more.bind(2, toCheck);
    if (more.executeStep()) {
      lastDone = toItem - 1;
    } else {
      toCheck = kWholeItem;  // none of its checks is left: the next step starts with the next item
    }
  }
  std::int64_t went = 0;
  {
    SQLite::Statement count(m_db, "SELECT COUNT(*) FROM src.checks WHERE " + inRange(s.nextItem == toItem));
    bindRange(count, s.nextItem, s.nextCheck, toItem, toCheck);
    count.executeStep();
    went = count.getColumn(0).getInt64();
  }
  releaseSnapshots(m_db);
  SQLite::Transaction transaction(m_db, SQLite::TransactionBehavior::IMMEDIATE);
  stepItems(s, s.nextItem, s.nextCheck, toItem, toCheck, firstNew, toItem, lastDone);
  const std::int64_t nextItem = toCheck == kWholeItem ? toItem + 1 : toItem;
  const std::int64_t nextCheck = toCheck == kWholeItem ? 0 : toCheck + 1;
  setUpkeep(m_db, "adopt_item", nextItem);
  setUpkeep(m_db, "adopt_check", nextCheck);
  setUpkeep(m_db, "adopt_done", s.done + went);
  transaction.commit();
  s.nextItem = nextItem;
  s.nextCheck = nextCheck;
  s.done += went;
  m_progress = {std::min(s.done, s.total), s.total, true};
  return m_progress;
}

void Adoption::stepItems(const State& s, std::int64_t fromItem, std::int64_t fromCheck, std::int64_t toItem,
                         std::int64_t toCheck, std::int64_t firstNew, std::int64_t lastNew, std::int64_t lastDone) {
  const std::string answer = answerOf(s.layout);
  // The single checks recent enough to keep (or among their item's last ones), numbered as they were.
  {
    const std::string columns = "c.id, c.item, c.at, c.verdict, c.count, c.reason, c.dropped, ";
    const std::string answerC = s.layout == 1 ? "CASE WHEN c.verdict IN (1, 2) THEN c.verdict ELSE 0 END" : "c.answer";
    const std::string range = inRange(fromItem == toItem, "c.");
    std::string sql = "INSERT OR IGNORE INTO checks (id, item, at, verdict, count, reason, dropped, answer) ";
    if (s.keepFrom == 0) {
      sql += "SELECT " + columns + answerC + " FROM src.checks c WHERE " + range;
    } else {
      // Each item's last ones begin after its floor, sought once per item.
      sql += "SELECT " + columns + answerC +
             " FROM src.checks c JOIN (SELECT i.id AS item, COALESCE((SELECT k.id FROM src.checks k "
             "WHERE k.item = i.id ORDER BY k.id DESC LIMIT 1 OFFSET " +
             std::to_string(kLastChecksKept) +
             "), 0) AS floor FROM src.items i WHERE i.id BETWEEN ?1 AND ?3) AS f ON f.item = c.item WHERE " + range +
             " AND (c.at >= ?5 OR c.id > f.floor)";
    }
    SQLite::Statement copy(m_db, sql);
    bindRange(copy, fromItem, fromCheck, toItem, toCheck);
    if (s.keepFrom != 0) copy.bind(5, static_cast<std::int64_t>(s.keepFrom));
    copy.exec();
  }
  // One statement over the items whose first step this is: its two parameters are the first and the last.
  const auto overNewItems = [&](const char* sql) {
    SQLite::Statement q(m_db, sql);
    q.bind(1, firstNew);
    q.bind(2, lastNew);
    q.exec();
  };
  if (firstNew <= lastNew) {
    // The items whose first step this is: how they joined and left the list.
    if (s.layout >= 4) {
      overNewItems(
          "INSERT OR IGNORE INTO membership (item, at, joined) SELECT item, at, joined "
          "FROM src.membership WHERE item BETWEEN ? AND ?");
    } else {
      // An earlier layout did not keep it: an item joined when it was first added, and one off the list
      // left after its last check. Leaving and coming back in between cannot be told.
      overNewItems(
          "INSERT OR IGNORE INTO membership (item, at, joined) SELECT id, first_added, 1 "
          "FROM src.items WHERE id BETWEEN ? AND ?");
      overNewItems(
          "INSERT OR IGNORE INTO membership (item, at, joined) "
          "SELECT id, MAX(first_added, COALESCE(last_checked, first_added)) + 1, 0 "
          "FROM src.items WHERE id BETWEEN ? AND ? AND position IS NULL");
    }
    if (s.derived) {
      overNewItems(
          "INSERT INTO changes (item, at, verdict, answer, count, dropped) SELECT item, at, verdict, answer, count, "
          "dropped FROM src.changes WHERE item BETWEEN ? AND ? ORDER BY item, at "
          "ON CONFLICT(item, at) DO UPDATE SET verdict = excluded.verdict, answer = excluded.answer, "
          "count = excluded.count, dropped = MAX(dropped, excluded.dropped)");
    }
    if (s.derived && s.layout == 3) {
      // Its checks were counted day by day: the counts are what is left of the checks that went.
      overNewItems(
          "UPDATE items SET checks = checks + t.n, failed = failed + t.f FROM "
          "(SELECT item, SUM(checks) AS n, SUM(failed) AS f FROM src.item_days "
          "WHERE item BETWEEN ? AND ? GROUP BY item) AS t WHERE items.id = t.item");
      overNewItems(
          "INSERT INTO adopt_days (day, checks, failed) SELECT day, SUM(checks), SUM(failed) "
          "FROM src.item_days WHERE item BETWEEN ? AND ? GROUP BY day "
          "ON CONFLICT(day) DO UPDATE SET checks = checks + excluded.checks, "
          "failed = failed + excluded.failed");
    }
  }
  if (s.derived) return;

  // A source that kept only its checks: what they meant, as the checks would have written it live.
  {
    SQLite::Statement carry(m_db, "SELECT verdict FROM src.checks WHERE item = ? AND id < ? ORDER BY id DESC LIMIT 1");
    carry.bind(1, fromItem);
    carry.bind(2, fromCheck);
    int before = 0;  // 0: no check of the item before the range
    if (carry.executeStep()) before = carry.getColumn(0).getInt();
    SQLite::Statement changes(
        m_db,
        "INSERT INTO changes (item, at, verdict, answer, count, dropped) "
        "SELECT item, at, verdict, answer, count, dropped FROM ("
        "SELECT id, item, at, verdict, " +
            answer +
            " AS answer, count, dropped, COALESCE(LAG(verdict) OVER (PARTITION BY item ORDER BY id), "
            "CASE WHEN item = ?1 THEN ?5 END) AS before FROM src.checks WHERE " +
            inRange(fromItem == toItem) +
            ") WHERE before IS NULL OR before <> verdict OR dropped = 1 ORDER BY item, id "
            "ON CONFLICT(item, at) DO UPDATE SET verdict = excluded.verdict, answer = excluded.answer, "
            "count = excluded.count, dropped = MAX(dropped, excluded.dropped)");
    bindRange(changes, fromItem, fromCheck, toItem, toCheck);
    if (before != 0) {
      changes.bind(5, before);
    } else {
      changes.bind(5);
    }
    changes.exec();
  }
  {
    SQLite::Statement days(m_db, std::string("INSERT INTO adopt_days (day, checks, failed) "
                                             "SELECT local_day(at) AS d, COUNT(*), SUM(verdict = 3) FROM src.checks "
                                             "WHERE ") +
                                     inRange(fromItem == toItem) +
                                     " GROUP BY d ON CONFLICT(day) DO UPDATE SET checks = checks + excluded.checks, "
                                     "failed = failed + excluded.failed");
    bindRange(days, fromItem, fromCheck, toItem, toCheck);
    days.exec();
    SQLite::Statement totals(m_db, std::string("UPDATE items SET checks = checks + t.n, failed = failed + t.f FROM "
                                               "(SELECT item, COUNT(*) AS n, SUM(verdict = 3) AS f FROM src.checks "
                                               "WHERE ") +
                                       inRange(fromItem == toItem) + " GROUP BY item) AS t WHERE items.id = t.item");
    bindRange(totals, fromItem, fromCheck, toItem, toCheck);
    totals.exec();
  }
  if (lastDone < fromItem) return;
  // The items all of whose checks are through: their share of the list's figures, day by day.
  std::map<ItemId, std::pair<std::vector<StateChange>, std::vector<MembershipChange>>> items;
  {
    SQLite::Statement changes(m_db,
                              "SELECT item, at, verdict, dropped FROM changes WHERE item BETWEEN ? AND ? AND at < ? "
                              "ORDER BY item, at");
    changes.bind(1, fromItem);
    changes.bind(2, lastDone);
    changes.bind(3, static_cast<std::int64_t>(s.began));
    while (changes.executeStep()) {
      StateChange c;
      c.at = changes.getColumn(1).getInt64();
      c.verdict = verdictFrom(changes.getColumn(2).getInt());
      c.dropped = changes.getColumn(3).getInt() != 0;
      items[changes.getColumn(0).getInt64()].first.push_back(std::move(c));
    }
    SQLite::Statement membership(m_db,
                                 "SELECT item, at, joined FROM membership WHERE item BETWEEN ? AND ? AND at < ? "
                                 "ORDER BY item, at");
    membership.bind(1, fromItem);
    membership.bind(2, lastDone);
    membership.bind(3, static_cast<std::int64_t>(s.began));
    while (membership.executeStep()) {
      items[membership.getColumn(0).getInt64()].second.push_back(
          {membership.getColumn(1).getInt64(), membership.getColumn(2).getInt() != 0});
    }
  }
  DayDeltas deltas;
  for (const auto& [item, events] : items) replayItem(events.first, events.second, deltas);
  SQLite::Statement add(
      m_db,
      "INSERT INTO adopt_days (day, indexed, not_indexed, dropped, newly_indexed) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(day) DO UPDATE SET indexed = indexed + excluded.indexed, "
      "not_indexed = not_indexed + excluded.not_indexed, dropped = dropped + excluded.dropped, "
      "newly_indexed = newly_indexed + excluded.newly_indexed");
  for (const auto& [day, d] : deltas) {
    add.reset();
    add.bind(1, day);
    add.bind(2, d.indexed);
    add.bind(3, d.notIndexed);
    add.bind(4, d.dropped);
    add.bind(5, d.newlyIndexed);
    add.exec();
  }
}

void Adoption::finish() {
  const State& s = *m_state;
  releaseSnapshots(m_db);
  SQLite::Transaction transaction(m_db, SQLite::TransactionBehavior::IMMEDIATE);
  // A day the program has written since the adoption began keeps the list as it stood then; what happened
  // on it before is added.
  const char* merge =
      " ON CONFLICT(day) DO UPDATE SET dropped = dropped + excluded.dropped, "
      "newly_indexed = newly_indexed + excluded.newly_indexed, checks = checks + excluded.checks, "
      "failed = failed + excluded.failed";
  if (s.derived) {
    m_db.exec(std::string("INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed, checks, failed) "
                          "SELECT day, indexed, not_indexed, dropped, newly_indexed, ") +
              (s.layout >= 4 ? "checks, failed" : "0, 0") + " FROM src.list_days WHERE true" + merge);
    m_db.exec(std::string("INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed, checks, failed) "
                          "SELECT day, 0, 0, 0, 0, checks, failed FROM adopt_days WHERE true") +
              merge);
  } else {
    DayDeltas deltas;
    std::map<DayNumber, std::pair<int, int>> checks;
    SQLite::Statement read(m_db,
                           "SELECT day, indexed, not_indexed, dropped, newly_indexed, checks, failed FROM adopt_days "
                           "ORDER BY day");
    while (read.executeStep()) {
      const DayNumber day = read.getColumn(0).getInt();
      deltas[day] = {read.getColumn(1).getInt(), read.getColumn(2).getInt(), read.getColumn(3).getInt(),
                     read.getColumn(4).getInt()};
      checks[day] = {read.getColumn(5).getInt(), read.getColumn(6).getInt()};
    }
    read.reset();
    SQLite::Statement put(
        m_db, std::string("INSERT INTO list_days (day, indexed, not_indexed, dropped, newly_indexed, checks, failed) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)") +
                  merge);
    for (const ListDay& d : listDaysFrom(deltas, checks)) {
      put.reset();
      put.bind(1, d.day);
      put.bind(2, d.indexed);
      put.bind(3, d.notIndexed);
      put.bind(4, d.dropped);
      put.bind(5, d.newlyIndexed);
      put.bind(6, d.checks);
      put.bind(7, d.failed);
      put.exec();
    }
  }
  m_db.exec("DELETE FROM adopt_days");
  m_db.exec("DELETE FROM upkeep WHERE name LIKE 'adopt\\_%' ESCAPE '\\'");
  transaction.commit();
  release();
}

void Adoption::release() {
  const std::string source = m_state->source;
  releaseSnapshots(m_db);
  m_db.tryExec("DETACH DATABASE src");
  m_state.reset();
  m_progress = {m_progress.total, m_progress.total, false};
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(m_folder / (source + tail), ec);
}

void removeStraySources(SQLite::Database& db, const fs::path& historyFile) {
  std::string named;
  {
    SQLite::Statement s(db, "SELECT value FROM upkeep WHERE name = 'adopt_source'");
    if (s.executeStep()) named = s.getColumn(0).getString();
  }
  const std::string base = historyFile.filename().string();
  std::error_code ec;
  // Stepped with an error code: a folder that fails while it is read ends the sweep, never the program.
  for (fs::directory_iterator it(historyFile.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    for (const char* prefix : {kEarlierSourcePrefix, kRestoredSourcePrefix}) {
      if (name.rfind(base + prefix, 0) != 0) continue;
      // The named source and its log stay.
      std::string stem = name;
      for (const char* tail : {"-wal", "-shm", "-journal"}) {
        if (stem.size() > std::strlen(tail) &&
            stem.compare(stem.size() - std::strlen(tail), std::string::npos, tail) == 0) {
          stem.resize(stem.size() - std::strlen(tail));
        }
      }
      if (!named.empty() && stem == named) continue;
      std::error_code notRemoved;  // one that stays is left; the sweep goes on
      fs::remove(entry.path(), notRemoved);
    }
  }
}

}  // namespace quorvane
