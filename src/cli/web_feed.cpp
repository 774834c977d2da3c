#include "cli/web_feed.h"

#include "core/clock.h"

namespace quorvane {

void WebMonitorFacts::monitoring(bool on, int intervalMinutes) {
  m_status.monitoring = on;
  m_status.intervalMinutes = intervalMinutes;
}

void WebMonitorFacts::passStarted(int pass, EpochMs at) {
  m_status.pass = pass;
  m_status.passRunning = true;
  m_status.lastPassStarted = at;
  m_status.nextPassDue.reset();
}

void WebMonitorFacts::passEnded(EpochMs at) {
  m_status.passRunning = false;
  m_status.lastPassEnded = at;
  if (m_status.lastPassStarted && at >= *m_status.lastPassStarted) {
    const double seconds = static_cast<double>(at - *m_status.lastPassStarted) / 1000.0;
    m_status.lastPassSeconds = seconds;
    m_status.passSecondsTotal += seconds;
    ++m_status.passes;
  }
}

void WebMonitorFacts::nextPassDue(std::optional<EpochMs> at) { m_status.nextPassDue = at; }

void WebMonitorFacts::checked(AnswerClass answer) { ++m_status.checksByAnswer[&answerLook(answer) - kAnswerLooks]; }

void WebMonitorFacts::dropped(int items) { m_status.drops += items; }

void WebMonitorFacts::paused(std::optional<EpochMs> until) { m_status.pausedUntil = until; }

void WebMonitorFacts::held(std::optional<EpochMs> since, std::string why) {
  m_status.heldSince = since;
  m_status.heldWhy = since ? std::move(why) : std::string();
}

void WebMonitorFacts::channels(const std::vector<ChannelStatus>& statuses) {
  m_status.channels.clear();
  for (const ChannelStatus& c : statuses) m_status.channels.push_back({c.name, c.waiting, c.stopped.has_value()});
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
