#include "alerts/alert_outbox.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <functional>

#include "history/history_schema.h"

namespace quorvane {
namespace {

std::vector<OutboxRow> rowsOf(SQLite::Statement& q) {
  std::vector<OutboxRow> rows;
  while (q.executeStep()) {
    OutboxRow r;
    r.id = q.getColumn(0).getInt64();
    r.channel = q.getColumn(1).getString();
    r.event = q.getColumn(2).getString();
    r.createdMs = q.getColumn(3).getInt64();
    r.attempts = q.getColumn(4).getInt();
    r.nextTryMs = q.getColumn(5).getInt64();
    rows.push_back(std::move(r));
  }
  return rows;
}

void runForIds(SQLite::Database& db, const std::vector<std::int64_t>& ids, const char* sql,
               const std::function<void(SQLite::Statement&)>& bind) {
  SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement q(db, sql);
  for (const std::int64_t id : ids) {
    bind(q);
    q.bind(":id", id);
    q.exec();
    q.reset();
  }
  t.commit();
}

}  // namespace

AlertOutbox::AlertOutbox(const std::filesystem::path& file)
    : m_file(file),
      m_db(std::make_unique<SQLite::Database>(file.string(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX)) {
  // The history's writer shares the file: wait for it rather than fail.
  m_db->setBusyTimeout(5000);
  m_db->exec("PRAGMA journal_mode = WAL");
  // The table is the history's (its numbered steps make it); on an empty file, or the stand-in in
  // memory, they make the history's whole schema first.
  layHistorySchema(*m_db);
  if (!m_db->tableExists("alert_outbox")) throw std::runtime_error("the history file holds no outbox");
}

AlertOutbox::~AlertOutbox() = default;

void AlertOutbox::requireWritable() {
  if (sqlite3_db_readonly(m_db->getHandle(), "main") == 1) {
    throw SQLite::Exception("attempt to write a readonly database");
  }
}

void AlertOutbox::add(const std::vector<std::string>& channels, const std::string& event, std::int64_t createdMs) {
  if (channels.empty()) return;
  SQLite::Transaction t(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement q(*m_db,
                      "INSERT INTO alert_outbox(channel, event, created_ms, attempts, next_try_ms) "
                      "VALUES(?, ?, ?, 0, 0)");
  for (const std::string& channel : channels) {
    q.bind(1, channel);
    q.bind(2, event);
    q.bind(3, createdMs);
    q.exec();
    q.reset();
  }
  t.commit();
}

void AlertOutbox::makeAllDue(const std::string& channel) {
  SQLite::Statement q(*m_db,
                      "UPDATE alert_outbox SET next_try_ms = 0 WHERE next_try_ms != 0 AND (?1 = '' OR channel = ?1)");
  q.bind(1, channel);
  q.exec();
}

std::vector<OutboxRow> AlertOutbox::due(const std::string& channel, std::int64_t now) {
  SQLite::Statement q(*m_db,
                      "SELECT id, channel, event, created_ms, attempts, next_try_ms FROM alert_outbox "
                      "WHERE channel = ? AND next_try_ms <= ? ORDER BY id");
  q.bind(1, channel);
  q.bind(2, now);
  return rowsOf(q);
}

std::vector<std::string> AlertOutbox::channels() {
  SQLite::Statement q(*m_db, "SELECT DISTINCT channel FROM alert_outbox");
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(0).getString());
  return names;
}

int AlertOutbox::waiting(const std::string& channel) {
  SQLite::Statement q(*m_db, "SELECT COUNT(*) FROM alert_outbox WHERE channel = ?");
  q.bind(1, channel);
  return q.executeStep() ? q.getColumn(0).getInt() : 0;
}

std::int64_t AlertOutbox::nextDue(const std::string& channel, std::int64_t after) {
  SQLite::Statement q(*m_db, "SELECT MIN(next_try_ms) FROM alert_outbox WHERE channel = ? AND next_try_ms > ?");
  q.bind(1, channel);
  q.bind(2, after);
  return q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getInt64() : 0;
}

void AlertOutbox::remove(const std::vector<std::int64_t>& ids) {
  runForIds(*m_db, ids, "DELETE FROM alert_outbox WHERE id = :id", [](SQLite::Statement&) {});
}

void AlertOutbox::retryLater(const std::vector<std::int64_t>& ids, int attempts, std::int64_t nextTryMs) {
  runForIds(*m_db, ids, "UPDATE alert_outbox SET attempts = :attempts, next_try_ms = :next WHERE id = :id",
            [&](SQLite::Statement& q) {
              q.bind(":attempts", attempts);
              q.bind(":next", nextTryMs);
            });
}

std::vector<OutboxRow> AlertOutbox::olderThan(const std::string& channel, std::int64_t createdBefore) {
  SQLite::Statement q(*m_db,
                      "SELECT id, channel, event, created_ms, attempts, next_try_ms FROM alert_outbox "
                      "WHERE channel = ? AND created_ms < ? ORDER BY id");
  q.bind(1, channel);
  q.bind(2, createdBefore);
  return rowsOf(q);
}

}  // namespace quorvane
