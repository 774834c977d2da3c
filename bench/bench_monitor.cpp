// The item list in the real window (offscreen platform):
// - importing a 100,000-title file (about 3 MB) into the list and its view,
//   against reading and splitting the same file alone; wall time and the peak
//   memory above the program with an empty list;
// - the pacing of a pass of 60 rows against a stand-in site that answers in
//   3 s: the spread of the row starts as the site saw them, and the worst
//   stall of the window thread (a 5 ms timer's late ticks) during the pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "monitor/item_list.h"
#include "monitor/title_file.h"
#include "query/web_access.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kTitles = 100000;
constexpr int kPacedRows = 60;

struct Bench {
  fs::path dir;
  fs::path titleFile;
  standin::StandinSite site;
  std::unique_ptr<testing::MainWindowFixture> window;
};
Bench* g = nullptr;

void writeTitleFile(const fs::path& path) {
  std::string text;
  for (int i = 1; i <= kTitles; ++i) text += "2013韩版修身显瘦连衣裙 款" + std::to_string(i) + "\r\n";
  std::ofstream(path, std::ios::binary) << text;
}

// A figure of /proc/self/status in kB.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// Starts a new peak: the high-water mark falls back to the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void emptyTheList() {
  services().listClear();
  titleList().clear();
  QCoreApplication::processEvents();
}

void BM_ReadAndSplitAlone(benchmark::State& state) {
  double worstPeakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = statusKb("VmRSS");
    state.ResumeTiming();
    const TitleFileRead read = readTitleFile(g->titleFile.string());
    const std::vector<std::string>& titles = read.titles;
    benchmark::DoNotOptimize(titles.data());
    state.PauseTiming();
    worstPeakMb = std::max(worstPeakMb, (statusKb("VmHWM") - before) / 1024.0);
    if (titles.size() != kTitles) state.SkipWithError("wrong number of titles");
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = worstPeakMb;
}

// The import as the user runs it: the file dialog's answer, the command, and
// the events that follow until the view has painted.
void BM_ImportIntoListAndView(benchmark::State& state) {
  double worstPeakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    emptyTheList();
    resetPeak();
    const long before = statusKb("VmRSS");
    g->window->nextFile = g->titleFile.string();
    state.ResumeTiming();
    g->window->window->fire(Ctl::按钮_导入宝贝全称, Event::Clicked);
    QCoreApplication::processEvents();
    state.PauseTiming();
    worstPeakMb = std::max(worstPeakMb, (statusKb("VmHWM") - before) / 1024.0);
    if (services().listRowCount() != kTitles) state.SkipWithError("the list does not show every title");
    state.ResumeTiming();
  }
  state.counters["peak_MB_beyond_empty_list"] = worstPeakMb;
  emptyTheList();
}

void BM_PassPacing60RowsAgainstA3sSite(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    for (int i = 1; i <= kPacedRows; ++i) text += "慢款" + std::to_string(i) + "\r\n";
    const fs::path file = g->dir / "paced.txt";
    std::ofstream(file, std::ios::binary) << text;
    g->window->nextFile = file.string();
    g->window->window->fire(Ctl::按钮_导入宝贝全称, Event::Clicked);
    const std::size_t seenBefore = g->site.searchArrivals().size();

    // Late ticks of a 5 ms timer on the window thread are its stalls.
    QElapsedTimer sinceTick;
    qint64 worstGapMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });
    sinceTick.start();
    probe.start(5);

    g->window->window->fire(Ctl::按钮_开始自动监测, Event::Clicked);
    const bool done = testing::pumpUntil(
        [&] { return g->site.searchArrivals().size() >= seenBefore + kPacedRows && runningWorkers() == 0; },
        kPacedRows * 1000 + 30000);
    probe.stop();
    g->window->window->fire(Ctl::按钮_停止, Event::Clicked);
    if (!done) {
      state.SkipWithError("the pass did not finish");
      return;
    }

    const auto arrivals = g->site.searchArrivals();
    double minMs = 1e9, maxMs = 0, sumMs = 0;
    for (std::size_t i = seenBefore + 1; i < seenBefore + kPacedRows; ++i) {
      const double ms = std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
      minMs = std::min(minMs, ms);
      maxMs = std::max(maxMs, ms);
      sumMs += ms;
    }
    state.counters["start_gap_min_ms"] = minMs;
    state.counters["start_gap_max_ms"] = maxMs;
    state.counters["start_gap_mean_ms"] = sumMs / (kPacedRows - 1);
    state.counters["worst_window_stall_ms"] = static_cast<double>(std::max<qint64>(0, worstGapMs - 5));
  }
  emptyTheList();
}

}  // namespace

BENCHMARK(BM_ReadAndSplitAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportIntoListAndView)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PassPacing60RowsAgainstA3sSite)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  webGlobalInit();

  Bench bench;
  g = &bench;
  bench.dir = fs::temp_directory_path() / ("quorvane-bench-monitor-" + std::to_string(::getpid()));
  fs::create_directories(bench.dir / "run");
  setConfigFoldersForTesting(bench.dir / "run", bench.dir / "user");
  bench.titleFile = bench.dir / "titles.txt";
  writeTitleFile(bench.titleFile);
  if (bench.site.start(0) < 0) return 1;
  bench.site.setSlowDelay(std::chrono::milliseconds(3000));
  setAddressesForTesting(testing::addressesOn(bench.site.baseUrl()));
  bench.window = std::make_unique<testing::MainWindowFixture>();
  testing::pumpUntil([] { return !g->window->window->timer(Ctl::时钟_网站配置)->isActive(); });

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bench.window.reset();
  bench.site.stop();
  fs::remove_all(bench.dir);
  return 0;
}
