#include "monitor/pass_events.h"

#include <algorithm>

namespace quorvane {

void PassEvents::addNotifier(Notifier* notifier) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) {
    m_notifiers.push_back(notifier);
  }
}

void PassEvents::removeNotifier(Notifier* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

void PassEvents::itemFound(int pass, EventKind kind, EventItem item, EpochMs now) {
  if (!m_items.empty() && pass != m_pass) handOver(now);
  m_pass = pass;
  m_items.emplace_back(kind, std::move(item));
}

void PassEvents::warn(int pass, const std::string& text, EpochMs now) {
  const Event event{EventKind::Warning, now, pass, {}, text, {}};
  const std::vector<Notifier*> notifiers = m_notifiers;
  for (Notifier* n : notifiers) n->notify(event);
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
  // A notifier may add or remove notifiers while it is told.
  const std::vector<Notifier*> notifiers = m_notifiers;
  for (const Event& e : events) {
    for (Notifier* n : notifiers) n->notify(e);
  }
}

PassEvents& passEvents() {
  static PassEvents events;
  return events;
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
