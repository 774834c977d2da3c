#include "history/history_backup.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "core/local_time.h"
#include "core/plain_files.h"
#include "history/history_adoption.h"
#include "history/history_schema.h"
#include "history/history_types.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// Copies every page of `from` into `to` in one go, so the copy is one moment of the source.
std::string copyPages(SQLite::Database& from, SQLite::Database& to) {
  sqlite3_backup* backup = sqlite3_backup_init(to.getHandle(), "main", from.getHandle(), "main");
  if (!backup) return sqlite3_errmsg(to.getHandle());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return sqlite3_errstr(rc);
  return {};
}

// A whole copy of `from` at `to`, one file with no log, made beside it and put in place once whole.
std::string copyWhole(const fs::path& from, const fs::path& to) {
  const fs::path part = to.string() + ".part";
  std::error_code ec;
  fs::remove(part, ec);
  makePrivateFile(part);  // a copy of the shop's list is for the user alone, wherever it goes
  std::string why;
  try {
    SQLite::Database source(from, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 2000);
    {
      SQLite::Database copy(part, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, 2000);
      why = copyPages(source, copy);
      // A single file to carry away: no log beside it.
      if (why.empty()) copy.exec("PRAGMA journal_mode = DELETE");
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (why.empty()) {
    fs::rename(part, to, ec);
    if (ec) why = ec.message();
  }
  if (!why.empty()) {
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(part.string() + tail, ec);
  }
  return why;
}

}  // namespace

std::string backupHistory(const fs::path& from, const fs::path& to) { return copyWhole(from, to); }

BackupCheck checkBackup(const fs::path& file) {
  BackupCheck check;
  try {
    SQLite::Database db(file, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    check.version = db.execAndGet("PRAGMA user_version").getInt();
    if (check.version > kHistorySchemaVersion) {
      check.verdict = BackupVerdict::Newer;
      return check;
    }
    SQLite::Statement integrity(db, "PRAGMA integrity_check(1)");
    if (!integrity.executeStep() || integrity.getColumn(0).getString() != "ok") {
      check.verdict = BackupVerdict::Damaged;
      check.why = "integrity check failed";
      return check;
    }
    integrity.reset();
    check.why = check.version >= 1 ? missingColumns(db, "main", check.version) : "no schema version";
    check.verdict = check.why.empty() ? BackupVerdict::Good : BackupVerdict::NotHistory;
  } catch (const SQLite::Exception& e) {
    check.verdict = BackupVerdict::Damaged;
    check.why = e.what();
  }
  return check;
}

std::string backupRefusal(const BackupCheck& check) {
  switch (check.verdict) {
    case BackupVerdict::Good:
      return {};
    case BackupVerdict::Damaged:
      return "这个文件已损坏或不是收录记录备份，不能恢复。当前的收录记录没有改动。";
    case BackupVerdict::Newer:
      return "这个备份来自更新版本的程序，本版本不能使用。当前的收录记录没有改动。";
    case BackupVerdict::NotHistory:
      break;
  }
  return "这个文件不是收录记录备份，不能恢复。当前的收录记录没有改动。";
}

std::string restoreHistory(const fs::path& backup, const fs::path& file, std::chrono::system_clock::time_point now) {
  // The backup's copy beside the history, where the writer's steps find it. Only the copy is
  // checked: it is what is read, and a backup changed after its check cannot slip through.
  const std::string base = file.filename().string() + kRestoredSourcePrefix + formatLocalTime(now, "yyyyMMdd-HHmmss");
  std::string name = base;
  std::error_code ec;
  for (int n = 2; fs::exists(file.parent_path() / name, ec); ++n) name = base + "-" + std::to_string(n);
  const fs::path source = file.parent_path() / name;
  if (std::string why = copyWhole(backup, source); !why.empty()) return why;
  std::string why;
  try {
    const BackupCheck copied = checkBackup(source);
    if (copied.verdict != BackupVerdict::Good) throw std::runtime_error(backupRefusal(copied));
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, 5000);
    addHistoryFunctions(db);
    db.exec("PRAGMA journal_mode = WAL");
    layHistorySchema(db);
    if (schemaVersionOf(db) != kHistorySchemaVersion) throw std::runtime_error("the history is not of this version");
    SQLite::Statement attach(db, "ATTACH DATABASE ? AS src");
    attach.bind(1, source.string());
    attach.exec();
    attach.reset();
    beginAdoption(db, name, copied.version, toEpochMs(now), false);
    db.exec("DETACH DATABASE src");
    // An adoption the restore replaced leaves its source behind.
    removeStraySources(db, file);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!why.empty()) {
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(source.string() + tail, ec);
  }
  return why;
}

}  // namespace quorvane
