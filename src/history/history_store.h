#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/history_adoption.h"
#include "history/history_list.h"
#include "history/history_schema.h"
#include "history/history_types.h"
#include "history/history_upkeep.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace quorvane {

class CheckLog;
class ListFigures;

// A file of an earlier layout: it is adopted into a new file (openHistory), never written as it is.
class EarlierHistoryError : public std::runtime_error {
 public:
  explicit EarlierHistoryError(int version)
      : std::runtime_error("earlier schema version " + std::to_string(version)), m_version(version) {}
  int version() const { return m_version; }

 private:
  int m_version;
};

// The history database of the current layout: the list with what each row
// last showed, each item's state changes and list membership and its checks
// counted (kept for ever), the list's daily figures (kept for ever), and the
// single checks (kept as the retention in days and the size budget allow).
// One connection, used by one thread at a time. Every call may throw
// SQLite::Exception.
class HistoryStore {
 public:
  // Opens or creates the file in WAL mode and lays or brings its schema up to
  // date; a file of an earlier layout throws EarlierHistoryError, a later one
  // NewerHistoryError. Until markSound(), closing leaves the file and its log
  // as they are (no checkpoint), so that a damaged file can be moved aside untouched.
  explicit HistoryStore(const std::filesystem::path& file);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  StoredList loadList(ListVisitor* visitor = nullptr);
  // An import, an add or a removal: the list's items in their new places; every
  // item keeps its history and what its row last showed, on the list or off
  // it. All of it or none, also outside writeBatch.
  void applyListChange(const ListChange& change);
  // Keeps a check, the item's figures with the check counted and what its row shows now.
  void recordCheck(const CheckRecord& check, const ItemFigures& after, const ShownCells& shown);
  // The item's check at checkAt confirmed a drop: marked so, with the figures and row after it.
  void confirmDrop(ItemId item, EpochMs checkAt, const ItemFigures& after, const ShownCells& shown);
  // Every item of the list and off it, with its figures and cells, as given
  // at `at`: what the file held of them is replaced, their history stays.
  void rewriteList(const StoredList& list, EpochMs at);
  void setSetting(const std::string& name, const std::string& value);
  std::optional<std::string> setting(const std::string& name);

  // The item's single checks still kept, oldest first.
  std::vector<CheckRecord> checksOf(ItemId item);
  // Its state changes, membership, totals, and the days and last of its kept checks.
  ItemTimeline timelineOf(ItemId item);
  // The list's daily figures from a day on.
  std::vector<ListDay> listDays(DayNumber from);

  // The upkeep's steps (the writer runs them between writes), each short and
  // its own transaction.
  AdoptionProgress adoption() const;
  AdoptionProgress adoptStep(int checks);
  FileUpkeep::TrimStep trimChecks(EpochMs before, int window);
  int evictChecks(int count);
  int freePages(int pages);
  void checkpoint();
  // The write-ahead log kept within what a budget allows it.
  void limitWal(std::int64_t budgetBytes);
  StorageFigures storage();

  // A write of its own, to learn whether the file takes writes.
  void probeWrite();
  // Runs the writes in one transaction: all of them or none.
  void writeBatch(const std::function<void()>& writes);
  // SQLite's quick integrity check of the whole file.
  bool quickCheck();
  const std::filesystem::path& file() const { return m_file; }
  // The file proved sound: closing may fold the log into it.
  void markSound();
  // The file was opened but cannot be written (its mode, a read-only folder).
  bool readOnly();
  int schemaVersion();
  SQLite::Database& database() { return *m_db; }

 private:
  void reloadStanding();

  std::filesystem::path m_file;
  std::unique_ptr<SQLite::Database> m_db;
  std::unique_ptr<ListTable> m_list;
  std::unique_ptr<CheckLog> m_checks;
  std::unique_ptr<ListFigures> m_figures;
  std::unique_ptr<FileUpkeep> m_upkeep;
  std::unique_ptr<Adoption> m_adoption;
};

}  // namespace quorvane
