#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "history/history_types.h"

namespace SQLite {
class Database;
class Exception;
}  // namespace SQLite

namespace quorvane {

// The schema this program writes; older files are brought up to it when opened.
inline constexpr int kHistorySchemaVersion = 2;

// SQLite's verdicts on a file that is not a sound database of ours (as
// against a folder that cannot be written, a full disk or a busy file).
bool isDamageError(const SQLite::Exception& e);

// A file written by a later version of the program: this one must not touch it.
class NewerHistoryError : public std::runtime_error {
 public:
  explicit NewerHistoryError(int version)
      : std::runtime_error("schema version " + std::to_string(version)), m_version(version) {}
  int version() const { return m_version; }

 private:
  int m_version;
};

// Sees the rows of the list as they are read, on the reading threads: a long
// list is read in two halves at once, each half by a thread of its own, so a
// caller builds what it shows from the rows in the same pass. sized() comes
// first; each index is visited once; visit() may take the row's texts.
class ListVisitor {
 public:
  virtual ~ListVisitor() = default;
  virtual void sized(std::size_t rows) = 0;
  virtual void visit(std::size_t index, StoredRow& row) = 0;
};

// The history database: the current list with what each row last showed, and
// one row per completed check. One connection, used by one thread at a time.
// Every call may throw SQLite::Exception.
class HistoryStore {
 public:
  // Opens or creates the file in WAL mode and brings its schema up to date.
  // Until markSound(), closing leaves the file and its log as they are (no
  // checkpoint), so that a damaged file can be moved aside untouched.
  explicit HistoryStore(const std::filesystem::path& file);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  StoredList loadList(ListVisitor* visitor = nullptr);
  // An import, an add or a removal: the list's items in their new places; every
  // item keeps its history and what its row last showed, on the list or off it.
  void applyListChange(const ListChange& change);
  // Keeps a check, the item's figures with the check counted and what its row shows now.
  void recordCheck(const CheckRecord& check, const ItemFigures& after, const ShownCells& shown);
  // The item's check at checkAt confirmed a drop: marked so, with the figures and row after it.
  void confirmDrop(ItemId item, EpochMs checkAt, const ItemFigures& after, const ShownCells& shown);
  std::vector<CheckRecord> checksOf(ItemId item);
  void setSetting(const std::string& name, const std::string& value);
  // Every item of the list and off it, with its figures and cells, as given:
  // what the file held of them is replaced, their checks stay.
  void rewriteList(const StoredList& list);
  // The file was opened but cannot be written (its mode, a read-only folder).
  bool readOnly();

  // Runs the writes in one transaction: all of them or none. A transaction
  // that could not even be rolled back (the disk full) is ended first.
  void writeBatch(const std::function<void()>& writes);
  // SQLite's quick integrity check of the whole file.
  bool quickCheck();
  const std::filesystem::path& file() const { return m_file; }
  // The file proved sound: closing may fold the log into it.
  void markSound();
  int schemaVersion();

 private:
  struct Statements;
  void migrate();
  void updateItem(ItemId item, const ItemFigures& after, const ShownCells& shown);

  std::filesystem::path m_file;
  std::unique_ptr<SQLite::Database> m_db;
  std::unique_ptr<Statements> m_statements;
};

}  // namespace quorvane
