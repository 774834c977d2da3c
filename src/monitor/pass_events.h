#pragma once

#include <utility>
#include <vector>

#include "core/notifier.h"
#include "history/history_types.h"
#include "monitor/row_states.h"

namespace quorvane {

// Gathers what a monitoring pass found worth telling (its drops) and hands it
// to every notifier once the pass has ended: one event per kind and pass, so
// a pass that finds a hundred drops tells of them once. Items of a later pass
// end the earlier pass's gathering at once. Window thread only.
class PassEvents {
 public:
  void addNotifier(Notifier* notifier);
  void removeNotifier(Notifier* notifier);

  void itemFound(int pass, EventKind kind, EventItem item, EpochMs now);
  // A warning is told at once, not kept for the end of the pass.
  void warn(int pass, const std::string& text, EpochMs now);
  // Every check the pass started is in (or the pass was stopped and they are).
  void passEnded(int pass, EpochMs now);
  // Forgets what was gathered (a new program run).
  void clear();

 private:
  void handOver(EpochMs now);

  int m_pass = 0;
  std::vector<std::pair<EventKind, EventItem>> m_items;
  std::vector<Notifier*> m_notifiers;
};

PassEvents& passEvents();

// The list's own figures for a day's summary (the day's drops and first
// indexings are the history's daily figures).
SummaryFigures summaryFiguresOf(const RowCounts& counts);

}  // namespace quorvane
