#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/history_types.h"

namespace SQLite {
class Database;
class Exception;
}  // namespace SQLite

namespace quorvane {

// The schema this program writes; older files are brought up to it when opened.
inline constexpr int kHistorySchemaVersion = 3;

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

// How far a file's state changes and daily figures have been derived from the
// checks it held before it kept them.
struct DeriveProgress {
  std::int64_t done = 0;   // items derived
  std::int64_t total = 0;  // items in the file
  bool finished = true;
};

// The history database: the current list with what each row last showed, each
// item's state changes and daily figures (kept for ever), the list's daily
// figures, and the single checks (kept as the retention rule says, and each
// item's last ones always). One connection, used by one thread at a time.
// Every call may throw SQLite::Exception.
class HistoryStore {
 public:
  // Opens or creates the file in WAL mode and brings its schema up to date.
  // Until markSound(), closing leaves the file and its log as they are (no
  // checkpoint), so that a damaged file can be moved aside untouched.
  // `layout` below the current version writes the file as that version did
  // (tools make files of earlier versions with it).
  explicit HistoryStore(const std::filesystem::path& file, int layout = kHistorySchemaVersion);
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
  // The item's state changes, daily figures and last checks.
  ItemTimeline timelineOf(ItemId item);
  // The list's daily figures from a day on.
  std::vector<ListDay> listDays(DayNumber from);
  std::optional<std::string> setting(const std::string& name);

  // A file of an earlier version keeps only its checks: its state changes and
  // daily figures are derived a few items at a time, each step its own
  // transaction, so a step cut short is done again from where it was.
  DeriveProgress deriveStep(int items);
  DeriveProgress deriveProgress();
  // Removes the single checks made before `before` among the next `window`
  // checks of a sweep that goes from the oldest on, never one of an item's
  // last kLastChecksKept.
  struct TrimStep {
    int removed = 0;
    bool over = true;  // no older checks after this window: the sweep starts again from the first
  };
  TrimStep trimChecks(EpochMs before, int window);
  // Gives up to `pages` free pages back to the file system; how many are still free.
  int freePages(int pages);
  // The file keeps its free pages (made before pages could be given back): one
  // VACUUM turns that on.
  bool needsVacuum();
  void vacuum();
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
  struct DerivedStatements;
  void migrate();
  void prepare();
  std::int64_t upkeep(const char* name);
  void updateItem(ItemId item, const ItemFigures& after, const ShownCells& shown);
  struct ItemBefore {
    IndexState known = IndexState::Unknown;
    int verdict = 0;  // of its last check; 0 before the first
    bool onList = false;
  };
  ItemBefore itemBefore(ItemId item);
  void recountKnown(IndexState before, IndexState after);
  void countList();
  void addToListDay(EpochMs at, int dropped, int newlyIndexed);
  void rebuildListDays();
  // The item's changes and daily figures are kept as its checks come.
  bool derived(ItemId item) const { return m_derived && (item < m_deriveFrom || item >= m_deriveUntil); }

  std::filesystem::path m_file;
  std::unique_ptr<SQLite::Database> m_db;
  std::unique_ptr<Statements> m_statements;
  std::unique_ptr<DerivedStatements> m_derived;
  int m_layout;
  ItemId m_deriveFrom = 0, m_deriveUntil = 0;   // items from .. until have not been derived yet
  std::int64_t m_trimCursor = 0;                // the checks up to this id were looked at in this sweep
  int m_listIndexed = 0, m_listNotIndexed = 0;  // items on the list by what they are known as
};

}  // namespace quorvane
