#include "monitor/worker_search.h"

#include <optional>
#include <semaphore>

#include "core/shutdown.h"
#include "core/workers.h"

namespace quorvane {
namespace {

std::counting_semaphore<kMaxFetchesAtOnce>& fetchSlots() {
  static std::counting_semaphore<kMaxFetchesAtOnce> slots(kMaxFetchesAtOnce);
  return slots;
}

}  // namespace

void WorkerSearch::search(std::string title, std::function<void(SearchOutcome)> done) {
  startWorker([post = m_post, title = std::move(title), done = std::move(done)]() mutable {
    if (shutdownRequested()) return;
    fetchSlots().acquire();
    std::optional<SearchOutcome> outcome;
    if (!shutdownRequested()) outcome = searchTitle(title);
    fetchSlots().release();
    if (!outcome || shutdownRequested()) return;
    post([done = std::move(done), outcome = std::move(*outcome)]() mutable { done(std::move(outcome)); });
  });
}

}  // namespace quorvane
