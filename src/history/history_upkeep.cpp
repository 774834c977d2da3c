#include "history/history_upkeep.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

namespace quorvane {
namespace {

// Old checks in a window of ids, except each item's last ones.
constexpr const char* kTrimChecks = R"sql(
DELETE FROM checks WHERE id IN (
  SELECT c.id FROM checks c WHERE c.id > ?1 AND c.id <= ?2 AND c.at < ?3
  AND c.id <= COALESCE((SELECT k.id FROM checks k WHERE k.item = c.item ORDER BY k.id DESC LIMIT 1 OFFSET ?4), 0)))sql";

constexpr std::int64_t kKiB = 1024;

}  // namespace

std::int64_t historyDiskBytes(const std::filesystem::path& file) {
  std::int64_t total = 0;
  for (const char* tail : {"", "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.string() + tail, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

std::int64_t walLimitFor(std::int64_t budgetBytes) {
  return std::clamp<std::int64_t>(budgetBytes / 16, 128 * kKiB, 4 * kKiB * kKiB);
}

std::int64_t bytesOverBudget(const StorageFigures& s, std::int64_t budgetBytes) {
  // The log may hold one more transaction beyond its limit before it is cut back: a page of room for it.
  const std::int64_t room = budgetBytes - walLimitFor(budgetBytes) - 16 * s.pageSize;
  return std::max<std::int64_t>(0, s.usedBytes() - room);
}

FileUpkeep::FileUpkeep(SQLite::Database& db, std::filesystem::path file) : m_db(db), m_file(std::move(file)) {}

FileUpkeep::TrimStep FileUpkeep::trimChecks(EpochMs before, int window) {
  TrimStep step;
  const std::int64_t to = m_trimCursor + std::max(1, window);
  SQLite::Statement trim(m_db, kTrimChecks);
  trim.bind(1, m_trimCursor);
  trim.bind(2, to);
  trim.bind(3, static_cast<std::int64_t>(before));
  trim.bind(4, kLastChecksKept);
  step.removed = trim.exec();
  // Checks are numbered as they come: the sweep is over at the first one after
  // the window that is young enough to stay.
  SQLite::Statement next(m_db, "SELECT at FROM checks WHERE id > ? ORDER BY id LIMIT 1");
  next.bind(1, to);
  step.over = !next.executeStep() || next.getColumn(0).getInt64() >= before;
  m_trimCursor = step.over ? 0 : to;
  return step;
}

int FileUpkeep::evictOldest(int count) {
  SQLite::Statement evict(m_db, "DELETE FROM checks WHERE id IN (SELECT id FROM checks ORDER BY id LIMIT ?)");
  evict.bind(1, std::max(1, count));
  return evict.exec();
}

int FileUpkeep::freePages(int pages) {
  m_db.exec("PRAGMA incremental_vacuum(" + std::to_string(std::max(1, pages)) + ")");
  return m_db.execAndGet("PRAGMA freelist_count").getInt();
}

void FileUpkeep::checkpoint() {
  SQLite::Statement fold(m_db, "PRAGMA wal_checkpoint(PASSIVE)");
  if (!fold.executeStep()) return;
  const int frames = fold.getColumn(1).getInt(), folded = fold.getColumn(2).getInt();
  fold.reset();
  if (frames <= 0 || folded != frames) return;
  // All of it is in the file: the next write starts the log over and cuts it back to its limit.
  SQLite::Transaction restart(m_db, SQLite::TransactionBehavior::IMMEDIATE);
  m_db.exec("INSERT OR REPLACE INTO upkeep (name, value) VALUES ('log_folded', 1)");
  restart.commit();
}

void FileUpkeep::limitWal(std::int64_t budgetBytes) {
  const std::int64_t limit = walLimitFor(budgetBytes);
  const std::int64_t pageSize = m_db.execAndGet("PRAGMA page_size").getInt64();
  m_db.exec("PRAGMA journal_size_limit = " + std::to_string(limit));
  m_db.exec("PRAGMA wal_autocheckpoint = " + std::to_string(std::max<std::int64_t>(16, limit / pageSize)));
}

StorageFigures FileUpkeep::storage() {
  StorageFigures s;
  s.pageSize = m_db.execAndGet("PRAGMA page_size").getInt64();
  s.pages = m_db.execAndGet("PRAGMA page_count").getInt64();
  s.freePages = m_db.execAndGet("PRAGMA freelist_count").getInt64();
  std::error_code ec;
  const auto file = std::filesystem::file_size(m_file, ec);
  s.fileBytes = ec ? 0 : static_cast<std::int64_t>(file);
  const auto wal = std::filesystem::file_size(m_file.string() + "-wal", ec);
  s.walBytes = ec ? 0 : static_cast<std::int64_t>(wal);
  return s;
}

}  // namespace quorvane
