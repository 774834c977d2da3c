#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "history/history_types.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace quorvane {

// Takes the rows of the list as they are read, on the reading threads: a long
// list is read in two halves at once, each half by a thread of its own, so a
// caller builds what it shows from the rows in the same pass, and a list read
// into a visitor is never held twice (the list read keeps no rows of its own).
// sized() comes first (again when a read starts over); each index is visited
// once; visit() may take anything of the row.
class ListVisitor {
 public:
  virtual ~ListVisitor() = default;
  virtual void sized(std::size_t rows) = 0;
  virtual void visit(std::size_t index, StoredRow& row) = 0;
};

// Reads the list, the items off it, the next id and the settings of a history
// file of any layout (their columns are the same in all): the file is opened a
// second time by `name` (its path, or the URI that says how to read it),
// read-only, to read a long list's second half.
StoredList readList(SQLite::Database& db, const std::string& name, ListVisitor* visitor);

// What an item was before a check: how it was known, its last check's verdict
// (0 before the first) and whether it is on the list.
struct ItemBefore {
  IndexState known = IndexState::Unknown;
  int verdict = 0;
  bool onList = false;
};

// The items table of the current layout: the list in its order, each item's
// figures and what its row shows, and the list's membership changes.
class ListTable {
 public:
  explicit ListTable(SQLite::Database& db);
  ~ListTable();

  // An import, an add or a removal: the items in their new places, each
  // joining or leaving the list noted at change.at.
  void apply(const ListChange& change);
  // Every item as given, in place of what the file held of them; items that
  // joined or left since are noted at `at`.
  void rewrite(const StoredList& list, EpochMs at);
  ItemBefore before(ItemId item);
  // The item's figures and cells after a check, its verdict and its count of checks.
  void afterCheck(ItemId item, const ItemFigures& after, const ShownCells& shown, CheckVerdict verdict);
  // The item's figures and cells after something that is no check (a drop confirmed).
  void update(ItemId item, const ItemFigures& after, const ShownCells& shown);
  // Items on the list known as indexed and as not indexed.
  std::pair<int, int> countOnList();
  std::vector<MembershipChange> membershipOf(ItemId item);
  CheckTotals totalsOf(ItemId item);

 private:
  struct Statements;
  void placeAll(const ListChange& change);
  SQLite::Database& m_db;
  std::unique_ptr<Statements> m_s;
};

}  // namespace quorvane
