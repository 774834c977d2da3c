// The monitor engine's own cost: a pass over 100,000 rows in virtual time
// (one search a second, answered at once by a scripted search), per check,
// against what a check costs the list alone (its row marked and its cells
// written); and the pass's memory, which must stay flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "monitor/monitor_engine.h"
#include "support/process_memory.h"
#include "support/virtual_time.h"

namespace {

using namespace quorvane;
using testing::ScriptedSearch;
using testing::VirtualScheduler;

constexpr int kRows = 100'000;

std::vector<std::string> titles() {
  std::vector<std::string> t;
  t.reserve(kRows);
  for (int i = 1; i <= kRows; ++i) t.push_back("2013韩版修身显瘦连衣裙 款" + std::to_string(i));
  return t;
}

// Sees everything the engine tells and does nothing with it.
struct QuietObserver final : MonitorObserver {
  void statusChanged(const MonitorStatus&) override {}
  void told(const Event&) override {}
  void countdownRunning(bool) override {}
};

// Every tenth item is missed once and found at its second check, so the pass
// confirms as well as walks.
SearchOutcome answer(const std::string&, int ofTitle, int overall) {
  if (overall % 10 == 3 && ofTitle == 1) return ScriptedSearch::notFound();
  return ScriptedSearch::found();
}

void BM_EnginePass(benchmark::State& state) {
  VirtualScheduler time;
  ScriptedSearch search(time, answer);
  search.setLatency(std::chrono::milliseconds(0));
  ListRows rows;
  rows.replace(titles(), 0);
  QuietObserver observer;
  MonitorEngine engine(rows, search, time, observer);
  engine.setInterval(5);
  engine.start();
  time.runUntil([&] { return !engine.passUnderWay(); }, std::chrono::hours(48));  // the first indexings
  long rssBefore = 0, rssAfter = 0;
  std::size_t checks = 0;
  for (auto _ : state) {
    const std::size_t before = search.asked.size();
    rssBefore = testing::statusKb("VmRSS");
    engine.runPass();
    time.runUntil([&] { return !engine.passUnderWay(); }, std::chrono::hours(48));
    rssAfter = testing::statusKb("VmRSS");
    checks += search.asked.size() - before;
    search.asked.clear();
    search.asked.shrink_to_fit();
  }
  state.counters["per_check"] =
      benchmark::Counter(static_cast<double>(checks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["checks_per_pass"] = static_cast<double>(checks) / static_cast<double>(state.iterations());
  state.counters["rss_growth_kB"] = static_cast<double>(rssAfter - rssBefore);
}
BENCHMARK(BM_EnginePass)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: the same checks written straight into the list, no engine.
void BM_CellsOnly(benchmark::State& state) {
  ListRows rows;
  rows.replace(titles(), 0);
  const SearchOutcome found = ScriptedSearch::found();
  EpochMs now = 0;
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row) {
      rows.markChecking(row);
      rows.applyCheck(row, found, ++now);
    }
  }
  state.counters["per_check"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CellsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
