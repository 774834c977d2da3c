#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/history_types.h"

namespace quorvane {

// The items behind the list rows (row r is position r + 1) with their figures,
// kept in memory so that a check is decided and recorded without a query.
// An import matches titles to the items already known (those in the list
// first, then those that left it) so their history stays; every other title
// is a new item. Used on one thread.
class ItemBook {
 public:
  // Takes the items over; the list's rows keep their shown cells.
  void load(StoredList&& stored);

  ListChange replace(const std::vector<std::string>& titles, EpochMs now);
  ListChange append(const std::vector<std::string>& titles, EpochMs now);

  // A completed check of a row: the record to keep, with the drop decided.
  // Nothing for a row that is not in the list.
  std::optional<CheckRecord> recordCheck(int row, CheckVerdict verdict, std::string count, std::string reason,
                                         EpochMs now);

  int rowCount() const { return static_cast<int>(m_rows.size()); }
  const ItemFigures* row(int row) const;
  // The row showing an item's title, searching from a hint (the row it had); -1 when gone.
  int findRow(std::string_view title, int hint) const;

 private:
  // Items by title; the one to take next is at the back.
  using Piles = std::unordered_map<std::string, std::vector<ItemFigures>>;
  ItemFigures takeKnownOrNew(const std::string& title, EpochMs now, bool& isNew, Piles& known);
  ListChange place(std::vector<ItemFigures> rows, const std::vector<bool>& isNew, int firstPosition, bool replaces);

  std::vector<ItemFigures> m_rows;
  Piles m_offList;
  ItemId m_nextId = 1;
};

}  // namespace quorvane
