#pragma once

#include <memory>

#include "monitor/monitor_seams.h"

namespace quorvane {

// The real search of a title: the inclusion check's search on one of at most
// kSearchesAtOnce workers, started as they are needed and kept while searches
// come (through a pass; none is left between passes); a search asked while
// every worker is busy (or no thread can be made) waits for its turn.
// Each leaves for the site in the order asked, no sooner than kSearchSpacing
// after the one before it left (search_pace.h), whatever happened to earlier
// answers. The outcome is carried back to the engine's thread. Once the
// program is ending, or the search is gone, nothing more is searched or handed
// back; a worker in a fetch ends with it, without being waited for.
class WorkerSearch final : public TitleSearch {
 public:
  explicit WorkerSearch(Scheduler& engineThread);
  ~WorkerSearch() override;
  WorkerSearch(const WorkerSearch&) = delete;
  WorkerSearch& operator=(const WorkerSearch&) = delete;

  void search(std::string title, std::function<void(SearchOutcome)> done) override;

 private:
  struct Pool;
  std::shared_ptr<Pool> m_pool;
};

}  // namespace quorvane
