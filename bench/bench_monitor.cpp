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
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/viewer_pages.h"
#include "core/user_folders.h"
#include "monitor/item_list.h"
#include "monitor/list_rows.h"
#include "monitor/title_file.h"
#include "query/web_access.h"
#include "support/capture_server.h"
#include "support/process_memory.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using testing::resetPeak;
using testing::statusKb;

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

void emptyTheList() {
  listRows().clear();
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
    g->window->window->fire(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked);
    QCoreApplication::processEvents();
    state.PauseTiming();
    worstPeakMb = std::max(worstPeakMb, (statusKb("VmHWM") - before) / 1024.0);
    if (listRows().count() != kTitles) state.SkipWithError("the list does not show every title");
    state.ResumeTiming();
  }
  state.counters["peak_MB_beyond_empty_list"] = worstPeakMb;
  emptyTheList();
}

// The window thread's longest stall while `work` runs: a 5 ms timer's late ticks.
template <class Work, class Done>
double longestStallMs(Work work, Done done, int timeoutMs) {
  QElapsedTimer sinceTick;
  qint64 worst = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] { worst = std::max(worst, sinceTick.restart()); });
  sinceTick.start();
  probe.start(5);
  work();
  testing::pumpUntil(done, timeoutMs);
  worst = std::max(worst, sinceTick.elapsed());
  probe.stop();
  return static_cast<double>(std::max<qint64>(0, worst - 5));
}

void BM_PassPacing60RowsAgainstA3sSite(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    for (int i = 1; i <= kPacedRows; ++i) text += "慢款" + std::to_string(i) + "\r\n";
    const fs::path file = g->dir / "paced.txt";
    std::ofstream(file, std::ios::binary) << text;
    g->window->nextFile = file.string();
    g->window->window->fire(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked);
    const std::size_t seenBefore = g->site.searchArrivals().size();

    const auto passDone = [&] {
      return g->site.searchArrivals().size() >= seenBefore + kPacedRows && runningWorkers() == 0;
    };
    const double stallMs = longestStallMs([] { g->window->window->fire(Ctl::按钮_开始自动监测, WindowEvent::Clicked); },
                                          passDone, kPacedRows * 1000 + 30000);
    const bool done = passDone();
    g->window->window->fire(Ctl::按钮_停止, WindowEvent::Clicked);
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
    state.counters["worst_window_stall_ms"] = stallMs;
  }
  emptyTheList();
}

// A title file just under the 64 MB cap imported as the user does it; the
// baseline is the same probe over an idle window for as long.
void BM_Import64MbWindowStall(benchmark::State& state) {
  const fs::path file = g->dir / "titles-64mb.txt";
  if (!fs::exists(file)) {
    std::string line = "2013韩版修身显瘦连衣裙 长袖打底衫 款";
    std::string text;
    text.reserve(kTitleFileCap);
    for (int i = 1; text.size() + line.size() + 12 < kTitleFileCap; ++i) text += line + std::to_string(i) + "\r\n";
    std::ofstream(file, std::ios::binary) << text;
  }
  for (auto _ : state) {
    emptyTheList();
    // The import and the second after it, when the view lays out and paints the new rows.
    QElapsedTimer took;
    took.start();
    double seconds = 0;
    const double stall = longestStallMs(
        [&] {
          g->window->nextFile = file.string();
          g->window->window->fire(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked);
          seconds = took.elapsed() / 1000.0;
        },
        [&] { return took.elapsed() / 1000.0 >= seconds + 1; }, 120000);
    const double total = took.elapsed() / 1000.0;
    const int rows = listRows().count();
    emptyTheList();
    // The same probe as long over the window with an empty list.
    QElapsedTimer idleClock;
    idleClock.start();
    const double idle = longestStallMs([] {}, [&] { return idleClock.elapsed() / 1000.0 >= total; }, 120000);
    state.counters["import_s"] = seconds;
    state.counters["rows"] = rows;
    state.counters["worst_window_stall_ms"] = stall;
    state.counters["idle_window_stall_ms"] = idle;
  }
  emptyTheList();
}

// The news page made of deep markup, a script and local files, as a hostile
// maker's page would be, loaded as at start-up.
void BM_HostileNewsPageWindowStall(benchmark::State& state) {
  std::string page = "<script>for(;;){}</script><img src=\"file:///dev/zero\">";
  for (int i = 0; i < 4000; ++i) page += "<div><span><table><tr><td>";
  page += "最新动态";
  for (auto _ : state) {
    standin::StandinSite* site = &g->site;
    (void)site;
    testing::CaptureServer server([&](const std::string&) { return testing::CaptureServer::answer(page); });
    Addresses a = addresses();
    const Addresses saved = a;
    a.news = server.url("/news");
    setAddressesForTesting(a);
    auto* viewer = g->window->window->as<QTextBrowser>(Ctl::超文本浏览框3);
    viewer->clear();
    const double stall = longestStallMs(
        [] { loadViewerPages(); },
        [&] { return viewer->toPlainText().contains(QStringLiteral("最新动态")) && runningWorkers() == 0; }, 30000);
    setAddressesForTesting(saved);
    state.counters["worst_window_stall_ms"] = stall;
    state.counters["shown"] = viewer->toPlainText().contains(QStringLiteral("最新动态")) ? 1 : 0;
  }
}

}  // namespace

BENCHMARK(BM_Import64MbWindowStall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HostileNewsPageWindowStall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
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
