#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/notifier.h"
#include "history/history_types.h"
#include "monitor/row_states.h"

namespace quorvane {

// Gathers what a monitoring pass found worth telling (its drops, recoveries and
// first indexings) and hands it on once the pass has ended: one event per kind
// and pass, so a pass that finds a hundred drops tells of them once. Items of a
// later pass end the earlier pass's gathering at once. Warnings go on at once.
class PassEvents {
 public:
  explicit PassEvents(Notifier& to) : m_to(to) {}

  void itemFound(int pass, EventKind kind, EventItem item, EpochMs now);
  void warn(int pass, const std::string& text, EpochMs now);
  // Every check the pass started is in (or the pass was stopped and they are).
  void passEnded(int pass, EpochMs now);
  // Forgets what was gathered.
  void clear();

 private:
  void handOver(EpochMs now);

  Notifier& m_to;
  int m_pass = 0;
  std::vector<std::pair<EventKind, EventItem>> m_items;
};

// Where the window's monitoring tells its events: the tray balloon and the alert channels.
NotifierList& passEvents();

// The list's own figures for a day's summary (the day's drops and indexings are
// the history's to count).
SummaryFigures summaryFiguresOf(const RowCounts& counts);

}  // namespace quorvane
