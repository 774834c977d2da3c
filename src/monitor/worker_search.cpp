#include "monitor/worker_search.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/shutdown.h"
#include "core/workers.h"
#include "monitor/search_pace.h"
#include "query/wait.h"

namespace quorvane {
namespace {

// How often an idle worker looks whether the program is ending.
constexpr std::chrono::milliseconds kLookForShutdown{100};
// How long a worker waits for another search before it ends: through a pass
// the workers stay (a search a second); between passes none is left.
constexpr auto kLinger = 2 * kSearchSpacing;

}  // namespace

// What the workers share with the search; the last of them frees it.
struct WorkerSearch::Pool {
  struct Job {
    std::string title;
    std::function<void(SearchOutcome)> done;
  };

  explicit Pool(Scheduler::Poster p) : post(std::move(p)) {}

  void work();

  const Scheduler::Poster post;
  SearchPace pace{kSearchSpacing};
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  int workers = 0;  // started and not ended
  int idle = 0;     // waiting for a job
  bool closed = false;
};

void WorkerSearch::Pool::work() {
  for (;;) {
    Job job;
    std::uint64_t ticket = 0;
    {
      std::unique_lock lock(mutex);
      ++idle;
      const auto lingerUntil = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(shortenedWait(std::chrono::microseconds(kLinger).count()));
      while (jobs.empty() && !closed && !shutdownRequested() && std::chrono::steady_clock::now() < lingerUntil) {
        wake.wait_until(lock, std::min(lingerUntil, std::chrono::steady_clock::now() + kLookForShutdown));
      }
      --idle;
      if (jobs.empty() || closed || shutdownRequested()) {
        --workers;
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
      // Taken in the order the searches were asked: they leave in that order.
      ticket = pace.ticket();
    }
    std::optional<SearchOutcome> outcome;
    {
      SearchPace::Departure departure(pace, ticket);
      outcome = searchTitle(job.title, &departure);
    }
    {
      std::lock_guard lock(mutex);
      if (closed || shutdownRequested()) continue;
    }
    post([done = std::move(job.done), outcome = std::move(*outcome)]() mutable { done(std::move(outcome)); });
  }
}

WorkerSearch::WorkerSearch(Scheduler& engineThread) : m_pool(std::make_shared<Pool>(engineThread.poster())) {}

WorkerSearch::~WorkerSearch() {
  std::deque<Pool::Job> dropped;
  {
    std::lock_guard lock(m_pool->mutex);
    m_pool->closed = true;
    dropped.swap(m_pool->jobs);
  }
  m_pool->wake.notify_all();
}

void WorkerSearch::search(std::string title, std::function<void(SearchOutcome)> done) {
  bool start = false;
  {
    std::lock_guard lock(m_pool->mutex);
    if (m_pool->closed) return;
    m_pool->jobs.push_back({std::move(title), std::move(done)});
    if (m_pool->idle < static_cast<int>(m_pool->jobs.size()) && m_pool->workers < kSearchesAtOnce) {
      ++m_pool->workers;
      start = true;
    }
  }
  m_pool->wake.notify_one();
  // A worker that cannot be started is tried again with the next search; the job waits meanwhile.
  if (start && !startWorker([pool = m_pool] { pool->work(); })) {
    std::lock_guard lock(m_pool->mutex);
    --m_pool->workers;
  }
}

}  // namespace quorvane
