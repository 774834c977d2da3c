#include "cli/web_feed.h"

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

void publishWebView(WebBoard& board, const ListRows& rows, const WebStatus& status) {
  WebSnapshot s;
  s.rows.reserve(static_cast<std::size_t>(rows.count()));
  for (int i = 0; i < rows.count(); ++i) {
    const ItemRow& r = *rows.row(i);
    s.rows.push_back({r.item.id, i + 1, r.item.title, r.state, r.count, r.time, r.reason,
                      rows.reference() != 0 && r.item.id == rows.reference(), r.item.firstAdded, r.item.firstIndexed,
                      r.item.drops});
  }
  s.counts = rows.counts();
  s.status = status;
  s.at = toEpochMs(clockNow());
  board.publish(std::move(s));
}

}  // namespace quorvane
