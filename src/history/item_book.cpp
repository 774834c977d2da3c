#include "history/item_book.h"

#include "history/drop_rule.h"

namespace quorvane {
namespace {

bool takeFrom(std::unordered_map<std::string, std::vector<ItemFigures>>& piles, const std::string& title,
              ItemFigures& out) {
  const auto pile = piles.find(title);
  if (pile == piles.end()) return false;
  out = std::move(pile->second.back());
  pile->second.pop_back();
  if (pile->second.empty()) piles.erase(pile);
  return true;
}

}  // namespace

void ItemBook::load(StoredList&& stored) {
  m_rows.clear();
  m_offList.clear();
  m_rows.reserve(stored.rows.size());
  for (StoredRow& r : stored.rows) m_rows.push_back(std::move(r.item));
  for (ItemFigures& f : stored.offList) {
    std::string title = f.title;
    m_offList[std::move(title)].push_back(std::move(f));
  }
  m_nextId = stored.nextId;
}

ItemFigures ItemBook::takeKnownOrNew(const std::string& title, EpochMs now, bool& isNew, Piles& known) {
  ItemFigures f;
  isNew = !takeFrom(known, title, f) && !takeFrom(m_offList, title, f);
  if (isNew) {
    f.id = m_nextId++;
    f.title = title;
    f.firstAdded = now;
  }
  return f;
}

ListChange ItemBook::place(std::vector<ItemFigures> rows, const std::vector<bool>& isNew, int firstPosition,
                           bool replaces) {
  ListChange change;
  change.replacesList = replaces;
  change.entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    change.entries.push_back(
        {rows[i].id, firstPosition + static_cast<int>(i), rows[i].title, rows[i].firstAdded, isNew[i]});
  }
  if (replaces) m_rows.clear();
  m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return change;
}

ListChange ItemBook::replace(const std::vector<std::string>& titles, EpochMs now) {
  // Equal titles of the old list are taken in row order: the last row goes in first.
  Piles current;
  current.reserve(m_rows.size());
  for (auto f = m_rows.rbegin(); f != m_rows.rend(); ++f) current[f->title].push_back(std::move(*f));
  m_rows.clear();
  std::vector<ItemFigures> rows;
  std::vector<bool> isNew(titles.size());
  rows.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    bool fresh = false;
    rows.push_back(takeKnownOrNew(titles[i], now, fresh, current));
    isNew[i] = fresh;
  }
  // The items of the old list that did not come back wait for their title.
  for (auto& [title, pile] : current) {
    auto& off = m_offList[title];
    off.insert(off.end(), std::make_move_iterator(pile.begin()), std::make_move_iterator(pile.end()));
  }
  return place(std::move(rows), isNew, 1, true);
}

ListChange ItemBook::append(const std::vector<std::string>& titles, EpochMs now) {
  Piles none;
  std::vector<ItemFigures> rows;
  std::vector<bool> isNew(titles.size());
  rows.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    bool fresh = false;
    rows.push_back(takeKnownOrNew(titles[i], now, fresh, none));
    isNew[i] = fresh;
  }
  return place(std::move(rows), isNew, rowCount() + 1, false);
}

std::optional<CheckRecord> ItemBook::recordCheck(int row, CheckVerdict verdict, std::string count, std::string reason,
                                                 EpochMs now) {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  ItemFigures& f = m_rows[static_cast<std::size_t>(row)];
  const DropStep step = decideDrop(f.lastKnown, verdict);
  f.lastKnown = step.next;
  f.lastChecked = now;
  if (step.dropped) ++f.drops;
  if (verdict == CheckVerdict::Indexed && !f.firstIndexed) f.firstIndexed = now;
  if (verdict == CheckVerdict::Failed) {
    count.clear();
  } else {
    reason.clear();
  }
  return CheckRecord{f.id, now, verdict, std::move(count), std::move(reason), step.dropped};
}

const ItemFigures* ItemBook::row(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

int ItemBook::findRow(std::string_view title, int hint) const {
  if (const ItemFigures* f = row(hint); f && f->title == title) return hint;
  for (int r = 0; r < rowCount(); ++r) {
    if (m_rows[static_cast<std::size_t>(r)].title == title) return r;
  }
  return -1;
}

}  // namespace quorvane
