#pragma once

#include "monitor/monitor_seams.h"

namespace quorvane {

// The real search of a title: the inclusion check's search on a worker of its
// own, at most kMaxFetchesAtOnce fetching at once, its outcome carried back to
// the engine's thread. Once the program is ending nothing more is searched or
// handed back.
class WorkerSearch final : public TitleSearch {
 public:
  explicit WorkerSearch(Scheduler& engineThread) : m_post(engineThread.poster()) {}
  void search(std::string title, std::function<void(SearchOutcome)> done) override;

 private:
  Scheduler::Poster m_post;
};

// Searches fetching at once are bounded; they still start in order, one a second.
inline constexpr int kMaxFetchesAtOnce = 8;

}  // namespace quorvane
