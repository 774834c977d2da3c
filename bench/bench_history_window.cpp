// The history in the real window (offscreen platform), with a history of
// 100,000 items and 1,000,000 checks behind it:
// - restoring the list at start (open, read, rows, states, counts, times and
//   colours into the list and its view), against importing the same 100,000
//   titles from a file;
// - applying one check on the window thread with the history kept (the drop
//   decision, the row, and the hand-over to the writer), against applying it
//   with no history (what the window thread does for every check anyway);
//   medians per check;
// - exporting the 100,000 rows through the list menu, against the import.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/data_folder.h"
#include "app/history_link.h"
#include "core/addresses.h"
#include "core/dialog_seams.h"
#include "core/user_folders.h"
#include "history/history_open.h"
#include "long_used_history.h"
#include "monitor/item_list.h"
#include "monitor/list_export.h"
#include "monitor/list_rows.h"
#include "query/wait.h"
#include "query/web_access.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "update/ini_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

using history_bench::kItems;

struct Bench {
  fs::path dir;
  fs::path titleFile;
  fs::path history;  // the filled history's folder
  std::unique_ptr<testing::MainWindowFixture> window;
};
Bench* g = nullptr;

void emptyTheList() {
  listRows().clear();
  QCoreApplication::processEvents();
}

// The history of the filled folder, its list on screen.
std::unique_ptr<HistoryLink> openTheHistory() {
  auto link = std::make_unique<HistoryLink>();
  installHistoryLink(link.get());
  link->open(g->history);
  return link;
}

void closeTheHistory(std::unique_ptr<HistoryLink> link) {
  installHistoryLink(nullptr);
  link->close();
}

void BM_ImportIntoListAndView(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    emptyTheList();
    g->window->nextFile = g->titleFile.string();
    state.ResumeTiming();
    g->window->window->fire(Ctl::按钮_导入宝贝全称, WindowEvent::Clicked);
    QCoreApplication::processEvents();
    state.PauseTiming();
    if (listRows().count() != kItems) state.SkipWithError("the list does not show every title");
    state.ResumeTiming();
  }
  emptyTheList();
}

void BM_RestoreIntoListAndView(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    emptyTheList();
    state.ResumeTiming();
    std::unique_ptr<HistoryLink> link = openTheHistory();
    QCoreApplication::processEvents();
    state.PauseTiming();
    if (listRows().count() != kItems || listRows().counts().indexed == 0) state.SkipWithError("the list is not back");
    closeTheHistory(std::move(link));  // not part of the start
    state.ResumeTiming();
  }
  emptyTheList();
}

// Checks applied to rows spread over the list, timed one by one.
void applyChecks(benchmark::State& state, const char* name) {
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    const int row = (i * 7919) % kItems;
    const SearchOutcome outcome = history_bench::outcomeOf(history_bench::verdictOf(i));
    const auto start = Clock::now();
    listRows().applyCheck(row, outcome, 5'000'000 + i);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++i;
  }
  history_bench::setMedianCounters(state, micros, name);
}

// What the window thread does for every check without any history: the row's cells.
void BM_ShowACheckInItsRow(benchmark::State& state) {
  std::unique_ptr<HistoryLink> link = openTheHistory();
  HistoryJournal* journal = listRows().journal();
  listRows().setJournal(nullptr);
  applyChecks(state, "show");
  listRows().setJournal(journal);
  closeTheHistory(std::move(link));
  emptyTheList();
}

// The same with the history kept: the check is also handed to the writer.
void BM_RecordACheckOnTheWindowThread(benchmark::State& state) {
  std::unique_ptr<HistoryLink> link = openTheHistory();
  applyChecks(state, "record");
  closeTheHistory(std::move(link));
  emptyTheList();
}

void BM_ExportThroughTheListMenu(benchmark::State& state) {
  std::unique_ptr<HistoryLink> link = openTheHistory();
  const fs::path out = g->dir / "export.csv";
  dialogSeams().chooseSaveFile = [out](const std::string&) { return std::optional<std::string>(out.string()); };
  for (auto _ : state) {
    List_ExportResults();
    state.PauseTiming();
    if (!fs::exists(out) || fs::file_size(out) < 1'000'000) state.SkipWithError("nothing exported");
    fs::remove(out);
    state.ResumeTiming();
  }
  dialogSeams().chooseSaveFile = nullptr;
  closeTheHistory(std::move(link));
  emptyTheList();
}

}  // namespace

// Repeated, so that the medians of the two can be set side by side on a busy machine.
BENCHMARK(BM_ImportIntoListAndView)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_RestoreIntoListAndView)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_ShowACheckInItsRow)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_RecordACheckOnTheWindowThread)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_ExportThroughTheListMenu)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  webGlobalInit();
  setAddressesForTesting(testing::closedAddresses());  // nothing leaves this machine

  Bench bench;
  g = &bench;
  bench.dir = fs::temp_directory_path() / ("quorvane-bench-history-window-" + std::to_string(::getpid()));
  fs::create_directories(bench.dir / "run");
  setConfigFoldersForTesting(bench.dir / "run", bench.dir / "user");
  setDataFolderForTesting(bench.dir / "data");
  const std::vector<std::string> titles = history_bench::listTitles();
  bench.titleFile = bench.dir / "titles.txt";
  std::ofstream(bench.titleFile, std::ios::binary) << history_bench::titleFileText(titles);
  bench.history = bench.dir / "history";
  history_bench::fillLongUsedHistory(bench.history, titles);
  setWaitHookForTesting([](std::int64_t) -> std::int64_t { return 1000; });  // hints go at once
  bench.window = std::make_unique<testing::MainWindowFixture>();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bench.window.reset();
  fs::remove_all(bench.dir);
  return 0;
}
