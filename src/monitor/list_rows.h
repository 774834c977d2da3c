#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/history_journal.h"
#include "history/history_list.h"
#include "history/history_types.h"
#include "monitor/item_row.h"
#include "monitor/row_states.h"
#include "query/search_site.h"

namespace quorvane {

// What a check did to its row.
struct AppliedCheck {
  CheckRecord record;
  bool firstMiss = false;      // 已收录 before, missed now: 待确认
  bool confirmedMiss = false;  // missed again while 待确认: a drop once the pass allows
  bool recovered = false;      // had dropped, 已收录 again
  bool firstIndexed = false;   // 已收录 for the first time
};

// Sees the rows change, on the list's thread (the list view): each
// aboutTo call comes before the change, its partner after it.
class ListRowsView {
 public:
  virtual ~ListRowsView() = default;
  virtual void rowsAboutToBeReplaced() = 0;
  virtual void rowsReplaced() = 0;
  virtual void rowsAboutToBeAppended(int first, int last) = 0;
  virtual void rowsAppended() = 0;
  virtual void rowsAboutToBeRemoved(int first, int last) = 0;
  virtual void rowsRemoved() = 0;
  virtual void rowChanged(int row) = 0;
};

// Makes the rows of a start while the history reads them (openHistory's
// visitor), so a long list is never held twice: restore takes these rows in
// place of the stored list's. Its visits come from the history's reading threads.
class ListLoader final : public ListVisitor {
 public:
  void sized(std::size_t rows) override;
  void visit(std::size_t index, StoredRow& row) override;
  std::vector<ItemRow> take() { return std::move(m_rows); }

 private:
  std::vector<ItemRow> m_rows;
};

// The item list's rows, and the only way to change them: an import replaces
// them, an add appends, the user removes some, a start restores them from the
// history, a check's outcome is applied. Each change is shown by the view and
// told to the history's journal exactly once, as it was written. An item that
// leaves the list keeps its figures and what its row showed, and has them back
// when its title comes back.
// Used on the list's thread (the window thread) only: a check's worker carries
// its item and title, and its answer is applied back on that thread. Every
// replacement of the whole list starts a new generation, so work begun for an
// earlier list can tell it is stale.
class ListRows {
 public:
  void setView(ListRowsView* view) { m_view = view; }
  ListRowsView* view() const { return m_view; }
  void setJournal(HistoryJournal* journal) { m_journal = journal; }
  HistoryJournal* journal() const { return m_journal; }

  // An import: titles the history knows get their items back (those of the
  // list first, then those that left it), every other title is a new item.
  void replace(std::vector<std::string> titles, EpochMs now);
  void append(std::vector<std::string> titles, EpochMs now);
  // The rows (from 0, any order) leave the list; the rest move up.
  void remove(std::vector<int> rows);
  // The list as the history last showed it; nothing is journaled. Its rows are
  // the loader's when the history read them into one.
  void restore(StoredList stored, ListLoader* loaded = nullptr);
  // Back to an empty list that knows no item (a new program run).
  void clear();
  // The list and the items off it as they stand, as the history keeps them.
  StoredList snapshot() const;

  void markChecking(int row);
  // A completed check of a row (from 0): the cells written by the check rule
  // (check_rule.h), the journal told. Nothing for a row that is not in the list.
  // holdMisses: the pass does not trust its 未收录 answers (they show 待确认).
  std::optional<AppliedCheck> applyCheck(int row, const SearchOutcome& outcome, EpochMs now, bool holdMisses = false);
  // A confirmed miss becomes a drop: 掉收录, counted and journaled, the check at
  // checkAt marked as the drop. False when the row is not waiting for it.
  bool confirmDrop(int row, EpochMs checkAt);
  // The row's 待确认 was missed while the search could not be trusted: its next
  // miss starts the confirmation afresh. False when the row shows no 待确认.
  bool holdMiss(int row);
  // A 待确认 of an item that was never indexed, held while the pass doubted its
  // misses, shows 未收录 once the pass is trusted after all.
  bool settleMiss(int row);

  // The 参照宝贝: checked first in every pass (0: none).
  void setReference(ItemId id);
  ItemId reference() const { return m_reference; }

  int count() const { return static_cast<int>(m_rows.size()); }
  std::uint64_t generation() const { return m_generation; }
  const ItemRow* row(int row) const;
  std::string cellText(int row, int column) const;
  std::optional<CellColour> cellColour(int row, int column) const;
  // The cell's tooltip; empty shows the cell's text.
  std::string cellTip(int row, int column) const;
  RowCounts counts() const;
  // The row showing a title, searching from a hint (the row it had); -1 when gone.
  int findRow(std::string_view title, int hint) const;
  // The row of an item, searching from a hint; -1 when it is not in the list.
  int rowOf(ItemId id, int hint) const;

 private:
  // Known rows by title; the one to take next is at the back.
  using Piles = std::unordered_map<std::string, std::vector<ItemRow>>;
  ItemRow takeKnownOrNew(std::string& title, EpochMs now, bool& isNew, Piles& known);
  void keepOffList(ItemRow&& row);
  std::vector<ItemRow> newRows(std::vector<std::string> titles, EpochMs now, Piles& known, std::vector<bool>& isNew);
  ListChange changeFor(const std::vector<ItemRow>& rows, const std::vector<bool>& isNew, int firstPosition,
                       bool replaces) const;
  void setState(ItemRow& row, RowState state);
  void recount();

  std::vector<ItemRow> m_rows;
  std::uint64_t m_generation = 0;
  Piles m_offList;  // items that left the list, waiting for their title
  ItemId m_nextId = 1;
  std::array<int, 4> m_tally{};  // rows by Counted
  ItemId m_reference = 0;
  ListRowsView* m_view = nullptr;
  HistoryJournal* m_journal = nullptr;
};

// The program's item list.
ListRows& listRows();

}  // namespace quorvane
