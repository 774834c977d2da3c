// The real search's workers against a loopback site that stalls: the pace is
// kept where the searches leave, and the threads stay few.
#include "monitor/worker_search.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/addresses.h"
#include "core/workers.h"
#include "query/wait.h"
#include "query/web_access.h"
#include "support/scaled_waits.h"
#include "support/stalling_site.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::StallingSite;
using testing::waitUntil;

// The engine's thread, as far as the search needs one: the outcomes it hands back.
class Outcomes final : public Scheduler {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
  TimerId runAt(Instant, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
  Poster poster() override {
    return [this](std::function<void()> routine) {
      std::lock_guard lock(m_mutex);
      m_routines.push_back(std::move(routine));
    };
  }
  // Runs what was handed back so far.
  void take() {
    std::vector<std::function<void()>> routines;
    {
      std::lock_guard lock(m_mutex);
      routines.swap(m_routines);
    }
    for (auto& r : routines) r();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_routines;
};

int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class WorkerSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webGlobalInit();
    saved = addresses();
    Addresses a = saved;
    a.site = site.baseUrl();
    setAddressesForTesting(a);
  }
  void TearDown() override { setAddressesForTesting(saved); }

  StallingSite site{150ms};  // answers slowly while it answers
  Addresses saved;
};

// Searches asked all at once, some while the site holds every search it gets
// and then lets them all go together: at the site each arrives no sooner than
// the pace after the one before, at most kSearchesAtOnce are out, and the
// process holds no more than that many threads for them.
TEST_F(WorkerSearchTest, searchesLeaveAPaceApartAndFewThreadsWaitWhateverTheSiteDoes) {
  const testing::ScaledWaits waits{10};
  const auto pace = std::chrono::microseconds(shortenedWait(std::chrono::microseconds(kSearchSpacing).count()));
  ASSERT_EQ(pace, 100ms);
  const int threadsBefore = threadsOfThisProcess();
  constexpr int kFirst = 4, kSearches = 24;
  Outcomes back;
  std::vector<SearchOutcome> outcomes;
  {
    WorkerSearch search(back);
    const auto ask = [&](int n) {
      for (int i = 0; i < n; ++i) {
        search.search("款" + std::to_string(i), [&](SearchOutcome o) { outcomes.push_back(std::move(o)); });
      }
    };
    ask(kFirst);
    ASSERT_TRUE(waitUntil([&] {
      back.take();
      return outcomes.size() == kFirst;
    }));
    site.stall();
    ask(kSearches - kFirst);
    ASSERT_TRUE(waitUntil([&] { return site.held() == kSearchesAtOnce; }));
    std::this_thread::sleep_for(5 * pace);
    EXPECT_EQ(site.arrivals().size(), static_cast<std::size_t>(kFirst + kSearchesAtOnce))
        << "nothing more leaves while every worker waits for the site";
    EXPECT_LE(threadsOfThisProcess() - threadsBefore, kSearchesAtOnce);
    site.letGo();
    ASSERT_TRUE(waitUntil(
        [&] {
          back.take();
          return outcomes.size() == kSearches;
        },
        30s));
  }
  const std::vector<StallingSite::Stamp> arrivals = site.arrivals();
  ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(kSearches));
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], pace) << "search " << i << " came too soon";
  }
  EXPECT_LE(site.mostOpenAtOnce(), kSearchesAtOnce);
  for (const SearchOutcome& o : outcomes) EXPECT_EQ(o.verdict, Verdict::Indexed);
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() <= threadsBefore; })) << "the workers end with the search";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A process that can make no more threads (its address space spent) goes on:
// the search waits for a worker instead of the program ending.
TEST_F(WorkerSearchTest, aThreadThatCannotBeMadeLeavesTheSearchWaiting) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    long sizeKb = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) sizeKb = std::stol(line.substr(7));
    }
    const rlimit limit{static_cast<rlim_t>(sizeKb + 1024) * 1024, static_cast<rlim_t>(sizeKb + 1024) * 1024};
    ::setrlimit(RLIMIT_AS, &limit);
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !startWorker([] { std::this_thread::sleep_for(1h); });
    Outcomes back;
    WorkerSearch search(back);
    search.search("款", [](SearchOutcome) {});
    ::_exit(refused ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a thread could still be made: the limit did not bite";
}
#endif

}  // namespace
}  // namespace quorvane
