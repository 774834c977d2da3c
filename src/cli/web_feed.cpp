#include "cli/web_feed.h"

#include <algorithm>

#include "core/clock.h"

namespace quorvane {

WebStatus webStatusOf(const MonitorStatus& m, int intervalMinutes, const std::vector<ChannelStatus>& channels) {
  WebStatus s;
  s.monitoring = m.monitoring;
  s.pass = m.pass;
  s.passRunning = m.passUnderWay;
  s.intervalMinutes = intervalMinutes;
  s.lastPassStarted = m.lastPassStarted;
  s.lastPassEnded = m.lastPassEnded;
  s.nextPassDue = m.monitoring && !m.passUnderWay ? m.nextPassDue : std::nullopt;
  s.pausedUntil = m.pausedUntil;
  s.heldSince = m.heldSince;
  s.heldWhy = m.heldSince ? m.heldWhy : std::string();
  for (std::size_t i = 0; i < s.checksByAnswer.size() && i < m.checksByAnswer.size(); ++i) {
    s.checksByAnswer[i] = static_cast<std::int64_t>(m.checksByAnswer[i]);
  }
  s.drops = static_cast<std::int64_t>(m.drops);
  s.passes = static_cast<std::int64_t>(m.passesEnded);
  s.passSecondsTotal = m.passSecondsTotal;
  if (m.passesEnded > 0) s.lastPassSeconds = m.lastPassSeconds;
  for (const ChannelStatus& c : channels) s.channels.push_back({c.name, c.waiting, c.stopped.has_value()});
  return s;
}

WebFeed::WebFeed(WebBoard& board, ListRows& rows) : m_board(board), m_rows(rows) { m_rows.setView(this); }

WebFeed::~WebFeed() {
  if (m_rows.view() == this) m_rows.setView(nullptr);
}

void WebFeed::rowChanged(int row) {
  const std::size_t b = static_cast<std::size_t>(row) / WebRows::kBlockRows;
  if (b >= m_isChanged.size()) m_isChanged.resize(b + 1, false);
  if (m_isChanged[b]) return;
  m_isChanged[b] = true;
  m_changed.push_back(b);
}

void WebFeed::changedFrom(int row) { m_changedFrom = std::min(m_changedFrom, static_cast<std::size_t>(row)); }

std::shared_ptr<const WebRows::Block> WebFeed::blockOf(std::size_t b) const {
  const std::size_t first = b * WebRows::kBlockRows;
  const std::size_t last = std::min(first + WebRows::kBlockRows, static_cast<std::size_t>(m_rows.count()));
  auto block = std::make_shared<WebRows::Block>();
  block->reserve(last - first);
  const ItemId reference = m_rows.reference();
  for (std::size_t i = first; i < last; ++i) {
    const ItemRow& r = *m_rows.row(static_cast<int>(i));
    block->push_back({r.item.id, static_cast<int>(i) + 1, r.item.title, r.state, r.count, r.time, r.reason,
                      reference != 0 && r.item.id == reference, r.item.firstAdded, r.item.firstIndexed, r.item.drops});
  }
  return block;
}

void WebFeed::publish(const WebStatus& status) {
  const std::size_t count = static_cast<std::size_t>(m_rows.count());
  const bool allChanged = !m_last || m_changedFrom == 0;
  if (!allChanged && m_changed.empty() && m_changedFrom >= count && m_last->rows.size() == count &&
      m_last->status == status) {
    return;  // nothing shown changed: the thread that keeps the pace does no more
  }
  auto next = std::make_shared<WebSnapshot>();
  next->rows = m_last ? m_last->rows : WebRows{};
  next->rows.resize(count);
  bool changed = !m_last || m_last->rows.size() != count || !(m_last->status == status);
  const auto remake = [&](std::size_t b) {
    if (b >= next->rows.blockCount()) return;
    std::shared_ptr<const WebRows::Block> made = blockOf(b);
    const bool had = m_last && b < m_last->rows.blockCount() && m_last->rows.block(b);
    if (had && *m_last->rows.block(b) == *made) {
      next->rows.setBlock(b, m_last->rows.block(b));  // changed and changed back: the same rows
      return;
    }
    next->rows.setBlock(b, std::move(made));
    changed = true;
  };
  // From the first row whose place changed (an import, a removal, a longer or
  // shorter list) every block is made again; before it, the blocks of rows changed.
  std::size_t from = allChanged ? 0 : std::min(m_changedFrom, count);
  if (m_last && m_last->rows.size() != count) from = std::min({from, m_last->rows.size(), count});
  const bool tail = allChanged || from < count || m_last->rows.size() != count;
  const std::size_t fromBlock = tail ? from / WebRows::kBlockRows : next->rows.blockCount();
  for (const std::size_t b : m_changed) {
    if (b < fromBlock) remake(b);
  }
  for (std::size_t b = fromBlock; b < next->rows.blockCount(); ++b) remake(b);
  m_changed.clear();
  std::fill(m_isChanged.begin(), m_isChanged.end(), false);
  m_changedFrom = count;
  if (!changed) return;
  next->counts = m_rows.counts();
  next->status = status;
  next->at = toEpochMs(clockNow());
  m_last = next;
  m_board.publish(std::move(next));
}

}  // namespace quorvane
