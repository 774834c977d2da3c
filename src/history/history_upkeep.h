#pragma once

#include <cstdint>
#include <filesystem>

#include "history/history_types.h"

namespace SQLite {
class Database;
}

namespace quorvane {

// What the history takes on disk: the file and its write-ahead log.
struct StorageFigures {
  std::int64_t pageSize = 4096;
  std::int64_t pages = 0;      // in the file as the log has it
  std::int64_t freePages = 0;  // of those, unused
  std::int64_t fileBytes = 0, walBytes = 0;
  std::int64_t diskBytes() const { return fileBytes + walBytes; }
  std::int64_t usedBytes() const { return (pages - freePages) * pageSize; }
};

// The file and its log beside it, in bytes, as the file system has them (0 when missing).
std::int64_t historyDiskBytes(const std::filesystem::path& file);

// The size budget's rule: the file and its log together stay within the
// budget. The log may grow to walLimit between checkpoints (and is cut back
// to it after one), so the file's own pages must fit in what is left; what
// makes room is the oldest single checks.
std::int64_t walLimitFor(std::int64_t budgetBytes);
// How many bytes of the file's used pages are over what the budget leaves them (0 when within).
std::int64_t bytesOverBudget(const StorageFigures& s, std::int64_t budgetBytes);

// The upkeep of the current layout's file, step by step, each its own
// transaction where it writes (the caller's, see HistoryStore).
class FileUpkeep {
 public:
  FileUpkeep(SQLite::Database& db, std::filesystem::path file);

  // Removes the single checks made before `before` among the next `window`
  // checks of a sweep that goes from the oldest on, never one of an item's
  // last kLastChecksKept.
  struct TrimStep {
    int removed = 0;
    bool over = true;  // no older checks after this window: the sweep starts again from the first
  };
  TrimStep trimChecks(EpochMs before, int window);
  // Removes the `count` oldest single checks, whatever their item; how many went.
  int evictOldest(int count);
  // Gives up to `pages` free pages back to the file system; how many are still free.
  int freePages(int pages);
  // Folds what it can of the log into the file without waiting for readers;
  // the log starts over (and is cut back to its limit) at the next write.
  void checkpoint();
  // The log's limit for a budget, set on the connection.
  void limitWal(std::int64_t budgetBytes);
  StorageFigures storage();

 private:
  SQLite::Database& m_db;
  std::filesystem::path m_file;
  std::int64_t m_trimCursor = 0;  // the checks up to this id were looked at in this sweep
};

}  // namespace quorvane
