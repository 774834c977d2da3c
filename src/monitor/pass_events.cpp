#include "monitor/pass_events.h"

#include <algorithm>

namespace quorvane {

void PassEvents::itemFound(int pass, EventKind kind, EventItem item, EpochMs now) {
  if (!m_items.empty() && pass != m_pass) handOver(now);
  m_pass = pass;
  m_items.emplace_back(kind, std::move(item));
}

void PassEvents::warn(int pass, const std::string& text, EpochMs now) {
  m_to.notify(Event{EventKind::Warning, now, pass, {}, text, {}});
}

void PassEvents::passEnded(int pass, EpochMs now) {
  if (pass >= m_pass) handOver(now);
}

void PassEvents::clear() {
  m_items.clear();
  m_pass = 0;
}

void PassEvents::handOver(EpochMs now) {
  if (m_items.empty()) return;
  std::vector<Event> events;
  for (auto& [kind, item] : m_items) {
    auto same = std::find_if(events.begin(), events.end(), [k = kind](const Event& e) { return e.kind == k; });
    if (same == events.end()) {
      events.push_back({kind, now, m_pass, {}, {}, {}});
      same = events.end() - 1;
    }
    same->items.push_back(std::move(item));
  }
  m_items.clear();
  for (const Event& e : events) m_to.notify(e);
}

NotifierList& passEvents() {
  static NotifierList notifiers;
  return notifiers;
}

SummaryFigures summaryFiguresOf(const RowCounts& counts) {
  SummaryFigures f;
  f.total = counts.total;
  f.indexed = counts.indexed;
  f.notIndexed = counts.notIndexed;
  f.failed = counts.failed;
  return f;
}

}  // namespace quorvane
