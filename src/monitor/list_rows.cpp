#include "monitor/list_rows.h"

#include <algorithm>

#include "core/clock.h"
#include "core/workers.h"
#include "monitor/check_rule.h"
#include "monitor/list_columns.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"

namespace quorvane {
namespace {

bool takeFrom(std::unordered_map<std::string, std::vector<ItemRow>>& piles, const std::string& title, ItemRow& out) {
  const auto pile = piles.find(title);
  if (pile == piles.end()) return false;
  out = std::move(pile->second.back());
  pile->second.pop_back();
  if (pile->second.empty()) piles.erase(pile);
  return true;
}

// A row whose check will never be applied shows again what it showed before.
void endCheck(ItemRow& r) {
  if (r.state == RowState::Checking) r.state = r.beforeCheck;
}

std::size_t slot(Counted c) { return static_cast<std::size_t>(c); }

CheckVerdict verdictOf(Verdict v) {
  switch (v) {
    case Verdict::Indexed:
      return CheckVerdict::Indexed;
    case Verdict::NotIndexed:
      return CheckVerdict::NotIndexed;
    case Verdict::Failed:
      break;
  }
  return CheckVerdict::Failed;
}

// A 待确认 kept by an earlier run may come from a pass that never ended, so
// whether its miss could be trusted is unknown: its next miss starts afresh.
RowState restoredState(int stored) {
  const RowState state = rowStateFromStored(stored);
  return state == RowState::Pending ? RowState::Held : state;
}

ItemRow restoredRow(StoredRow&& s) {
  ItemRow r;
  r.item = std::move(s.item);
  r.state = restoredState(s.shown.state);
  r.count = std::move(s.shown.count);
  r.time = std::move(s.shown.time);
  r.reason = std::move(s.shown.reason);
  return r;
}

}  // namespace

ItemRow ListRows::takeKnownOrNew(std::string& title, EpochMs now, bool& isNew, Piles& known) {
  ItemRow r;
  isNew = !takeFrom(known, title, r) && !takeFrom(m_offList, title, r);
  if (isNew) {
    r.item.id = m_nextId++;
    r.item.title = std::move(title);
    r.item.firstAdded = now;
  }
  return r;
}

void ListRows::keepOffList(ItemRow&& row) {
  endCheck(row);
  std::string title = row.item.title;
  m_offList[std::move(title)].push_back(std::move(row));
}

std::vector<ItemRow> ListRows::newRows(std::vector<std::string> titles, EpochMs now, Piles& known,
                                       std::vector<bool>& isNew) {
  std::vector<ItemRow> rows(titles.size());
  isNew.assign(titles.size(), false);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    bool fresh = false;
    rows[i] = takeKnownOrNew(titles[i], now, fresh, known);
    endCheck(rows[i]);
    rows[i].reference = m_reference != 0 && rows[i].item.id == m_reference;
    isNew[i] = fresh;
  }
  freeOffThread(std::move(titles));  // what is left of them: the titles of known items
  return rows;
}

ListChange ListRows::changeFor(const std::vector<ItemRow>& rows, const std::vector<bool>& isNew, int firstPosition,
                               bool replaces) const {
  ListChange change;
  change.replacesList = replaces;
  change.entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ItemFigures& f = rows[i].item;
    change.entries.push_back({f.id, firstPosition + static_cast<int>(i), f.title, f.firstAdded, isNew[i]});
  }
  return change;
}

void ListRows::replace(std::vector<std::string> titles, EpochMs now) {
  // Equal titles of the old list are taken in row order: the last row goes in first.
  Piles current;
  current.reserve(m_rows.size());
  for (auto r = m_rows.rbegin(); r != m_rows.rend(); ++r) current[r->item.title].push_back(std::move(*r));
  std::vector<bool> isNew;
  std::vector<ItemRow> rows = newRows(std::move(titles), now, current, isNew);
  // The items of the old list that did not come back wait for their title.
  for (auto& [title, pile] : current) {
    for (ItemRow& r : pile) keepOffList(std::move(r));
  }
  ListChange change = changeFor(rows, isNew, 1, true);
  change.at = now;
  if (m_view) m_view->rowsAboutToBeReplaced();
  m_rows.swap(rows);
  ++m_generation;
  recount();
  if (m_view) m_view->rowsReplaced();
  freeOffThread(std::move(rows));  // the earlier list
  if (m_journal) m_journal->listChanged(std::move(change));
}

void ListRows::append(std::vector<std::string> titles, EpochMs now) {
  if (titles.empty()) return;
  Piles none;
  std::vector<bool> isNew;
  std::vector<ItemRow> rows = newRows(std::move(titles), now, none, isNew);
  const int first = count();
  ListChange change = changeFor(rows, isNew, first + 1, false);
  change.at = now;
  if (m_view) m_view->rowsAboutToBeAppended(first, first + static_cast<int>(rows.size()) - 1);
  m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  for (int r = first; r < count(); ++r) ++m_tally[slot(rowLook(m_rows[static_cast<std::size_t>(r)].state).counted)];
  if (m_view) m_view->rowsAppended();
  if (m_journal) m_journal->listChanged(std::move(change));
}

void ListLoader::sized(std::size_t rows) {
  m_rows.clear();
  m_rows.resize(rows);
}

void ListLoader::visit(std::size_t index, StoredRow& row) { m_rows[index] = restoredRow(std::move(row)); }

void ListRows::restore(StoredList stored, ListLoader* loaded) {
  std::vector<ItemRow> rows;
  if (loaded) {
    rows = loaded->take();
  } else {
    rows.reserve(stored.rows.size());
    for (StoredRow& s : stored.rows) rows.push_back(restoredRow(std::move(s)));
  }
  for (ItemRow& r : rows) r.reference = m_reference != 0 && r.item.id == m_reference;
  Piles offList;
  for (StoredRow& s : stored.offList) {
    ItemRow r = restoredRow(std::move(s));
    std::string title = r.item.title;
    offList[std::move(title)].push_back(std::move(r));
  }
  if (m_view) m_view->rowsAboutToBeReplaced();
  m_rows.swap(rows);
  ++m_generation;
  m_offList.swap(offList);
  m_nextId = stored.nextId;
  recount();
  if (m_view) m_view->rowsReplaced();
  freeOffThread(std::move(rows));
  freeOffThread(std::move(offList));
}

void ListRows::remove(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [n = count()](int r) { return r < 0 || r >= n; }), rows.end());
  if (rows.empty()) return;
  // A few runs of neighbours are taken out one run at a time, from the last
  // up, so the view keeps its place; many scattered rows in one sweep.
  std::size_t runs = 1;
  for (std::size_t i = 1; i < rows.size(); ++i) runs += rows[i] != rows[i - 1] + 1 ? 1 : 0;
  constexpr std::size_t kMostRunsOneByOne = 16;
  if (runs > kMostRunsOneByOne) {
    if (m_view) m_view->rowsAboutToBeReplaced();
    std::vector<ItemRow> kept;
    kept.reserve(m_rows.size() - rows.size());
    for (std::size_t i = 0, next = 0; i < m_rows.size(); ++i) {
      if (next < rows.size() && static_cast<int>(i) == rows[next]) {
        keepOffList(std::move(m_rows[i]));
        ++next;
      } else {
        kept.push_back(std::move(m_rows[i]));
      }
    }
    m_rows.swap(kept);
    recount();
    if (m_view) m_view->rowsReplaced();
    freeOffThread(std::move(kept));
  } else {
    for (std::size_t end = rows.size(); end > 0;) {
      std::size_t begin = end - 1;
      while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
      const int first = rows[begin], last = rows[end - 1];
      if (m_view) m_view->rowsAboutToBeRemoved(first, last);
      for (int r = first; r <= last; ++r) keepOffList(std::move(m_rows[static_cast<std::size_t>(r)]));
      m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
      if (m_view) m_view->rowsRemoved();
      end = begin;
    }
    recount();
  }
  if (!m_journal) return;
  ListChange change;
  change.replacesList = true;
  change.at = toEpochMs(clockNow());  // the removed items leave the list now
  change.entries.reserve(m_rows.size());
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const ItemFigures& f = m_rows[i].item;
    change.entries.push_back({f.id, static_cast<int>(i) + 1, f.title, f.firstAdded, false});
  }
  m_journal->listChanged(std::move(change));
}

void ListRows::clear() {
  if (m_view) m_view->rowsAboutToBeReplaced();
  std::vector<ItemRow> rows;
  m_rows.swap(rows);
  ++m_generation;
  m_offList.clear();
  m_nextId = 1;
  m_reference = 0;
  recount();
  if (m_view) m_view->rowsReplaced();
}

StoredList ListRows::snapshot() const {
  const auto stored = [](const ItemRow& r) {
    return StoredRow{r.item, {static_cast<int>(shownState(r)), r.count, r.time, r.reason}};
  };
  StoredList list;
  list.rows.reserve(m_rows.size());
  for (const ItemRow& r : m_rows) list.rows.push_back(stored(r));
  for (const auto& [title, pile] : m_offList) {
    for (const ItemRow& r : pile) list.offList.push_back(stored(r));
  }
  list.nextId = m_nextId;
  return list;
}

void ListRows::setState(ItemRow& row, RowState state) {
  --m_tally[slot(rowLook(row.state).counted)];
  row.state = state;
  ++m_tally[slot(rowLook(row.state).counted)];
}

void ListRows::recount() {
  m_tally = {};
  for (const ItemRow& r : m_rows) ++m_tally[slot(rowLook(r.state).counted)];
}

void ListRows::markChecking(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  ItemRow& r = m_rows[static_cast<std::size_t>(row)];
  if (r.state != RowState::Checking) r.beforeCheck = r.state;
  setState(r, RowState::Checking);
  if (m_view) m_view->rowChanged(row);
}

std::optional<AppliedCheck> ListRows::applyCheck(int row, const SearchOutcome& outcome, EpochMs now, bool holdMisses) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return std::nullopt;
  ItemRow& r = m_rows[static_cast<std::size_t>(row)];
  ItemFigures& f = r.item;
  const CheckVerdict verdict = verdictOf(outcome.verdict);
  const CheckStep step = nextCheckStep(f.lastKnown, shownState(r), f.drops > 0, verdict, holdMisses);
  AppliedCheck applied;
  applied.firstMiss = step.firstMiss;
  applied.confirmedMiss = step.confirmedMiss;
  applied.recovered = step.recovered;
  applied.firstIndexed = verdict == CheckVerdict::Indexed && !f.firstIndexed;
  f.lastKnown = step.known;
  f.lastChecked = now;
  if (applied.firstIndexed) f.firstIndexed = now;

  CheckRecord& check = applied.record;
  check = {f.id, now, verdict, {}, {}, false, static_cast<int>(outcome.answer)};
  setState(r, step.state);
  switch (verdict) {
    case CheckVerdict::Indexed:
      r.count = outcome.countText;
      r.time = Text_DateTime(fromEpochMs(now));
      r.reason.clear();
      check.count = r.count;
      break;
    case CheckVerdict::NotIndexed:
      // 待确认 keeps the count it had until the drop is confirmed.
      if (step.state != RowState::Pending) r.count = std::string(1, '0');  // not a literal: GCC 12 warns wrongly
      r.reason.clear();
      check.count = std::string(1, '0');
      break;
    case CheckVerdict::Failed:
      // A failed check tells nothing of the count or the time: they stay as they were.
      r.reason = failureReasonText(outcome);
      check.reason = r.reason;
      break;
  }
  if (m_view) m_view->rowChanged(row);
  if (m_journal) m_journal->checkRecorded(check, f, {static_cast<int>(r.state), r.count, r.time, r.reason});
  return applied;
}

bool ListRows::confirmDrop(int row, EpochMs checkAt) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  ItemRow& r = m_rows[static_cast<std::size_t>(row)];
  if (shownState(r) != RowState::Pending || r.item.lastKnown != IndexState::Indexed) return false;
  if (r.state == RowState::Checking) {
    r.beforeCheck = RowState::Dropped;  // what it shows once the check under way is back
  } else {
    setState(r, RowState::Dropped);
  }
  r.item.lastKnown = IndexState::NotIndexed;
  ++r.item.drops;
  r.count = std::string(1, '0');
  if (m_view) m_view->rowChanged(row);
  if (m_journal) {
    m_journal->dropConfirmed(r.item.id, checkAt, r.item, {static_cast<int>(shownState(r)), r.count, r.time, r.reason});
  }
  return true;
}

bool ListRows::holdMiss(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  ItemRow& r = m_rows[static_cast<std::size_t>(row)];
  if (shownState(r) != RowState::Pending) return false;
  if (r.state == RowState::Checking) {
    r.beforeCheck = RowState::Held;
  } else {
    setState(r, RowState::Held);
  }
  if (m_view) m_view->rowChanged(row);
  return true;
}

bool ListRows::settleMiss(int row) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  ItemRow& r = m_rows[static_cast<std::size_t>(row)];
  if (r.state != RowState::Pending || r.item.lastKnown != IndexState::NotIndexed) return false;
  setState(r, RowState::NotIndexed);
  r.count = std::string(1, '0');
  if (m_view) m_view->rowChanged(row);
  return true;
}

void ListRows::setReference(ItemId id) {
  m_reference = id;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const bool reference = id != 0 && m_rows[i].item.id == id;
    if (m_rows[i].reference == reference) continue;
    m_rows[i].reference = reference;
    if (m_view) m_view->rowChanged(static_cast<int>(i));
  }
}

const ItemRow* ListRows::row(int row) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

std::string ListRows::cellText(int row, int column) const {
  const ItemRow* r = this->row(row);
  if (!r || column < 0 || column >= kListColumns) return {};
  return kListColumnTable[static_cast<std::size_t>(column)].text(*r, row);
}

std::optional<CellColour> ListRows::cellColour(int row, int column) const {
  const ItemRow* r = this->row(row);
  if (!r || column != kColumnState) return std::nullopt;
  return rowLook(r->state).colour;
}

std::string ListRows::cellTip(int row, int column) const {
  const ItemRow* r = this->row(row);
  if (!r || column != kColumnState) return {};
  if (!rowLook(r->state).tip.empty()) return std::string(rowLook(r->state).tip);
  return r->state == RowState::Failed ? r->reason : std::string();
}

RowCounts ListRows::counts() const {
  return {static_cast<int>(m_rows.size()), m_tally[slot(Counted::Indexed)], m_tally[slot(Counted::NotIndexed)],
          m_tally[slot(Counted::Failed)]};
}

int ListRows::findRow(std::string_view title, int hint) const {
  if (const ItemRow* r = row(hint); r && r->item.title == title) return hint;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].item.title == title) return static_cast<int>(i);
  }
  return -1;
}

int ListRows::rowOf(ItemId id, int hint) const {
  if (const ItemRow* r = row(hint); r && r->item.id == id) return hint;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].item.id == id) return static_cast<int>(i);
  }
  return -1;
}

ListRows& listRows() {
  static ListRows rows;
  return rows;
}

}  // namespace quorvane
