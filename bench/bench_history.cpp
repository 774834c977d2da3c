// The history store with 100,000 items and 1,000,000 checks behind them:
// - the size of the file;
// - recording one check as the window thread does it (the in-memory decision
//   and the hand-over to the writer), against the write itself done at once
//   (what the window thread would pay without the writer); medians per check;
// - opening the file and reading the list of 100,000 rows back, against
//   reading and splitting a title file of the same titles;
// - exporting 100,000 rows to CSV, against writing the title file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/plain_files.h"
#include "history/csv_export.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "long_used_history.h"
#include "monitor/list_export.h"
#include "monitor/title_file.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

using history_bench::kItems;
using history_bench::outcomeOf;
using history_bench::verdictOf;

struct Bench {
  fs::path dir;
  fs::path titleFile;
  std::vector<std::string> titles;
  std::string titleBytes;
};
Bench* g = nullptr;

double fileMb(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// Copies the filled history into a folder of its own, so each benchmark starts from the same file.
fs::path freshCopy(const char* name) {
  const fs::path folder = g->dir / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(g->dir / "filled" / kHistoryFileName, folder / kHistoryFileName);
  return folder;
}

void BM_FileSizeWithAMillionChecks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = g->dir / "sized";
    fs::remove_all(folder);
    state.ResumeTiming();
    history_bench::fillLongUsedHistory(folder, g->titles);
    state.counters["file_MB"] = fileMb(folder / kHistoryFileName) + fileMb(folder / "history.db-wal");
  }
}

// The window thread's share: decide the drop, update the figures, queue the write.
void BM_RecordCheckOnTheWindowThread(benchmark::State& state) {
  OpenedHistory opened = openHistory(freshCopy("queued"), std::chrono::system_clock::now());
  ListRows rows;
  rows.restore(std::move(opened.list));
  HistoryWriter writer(std::move(opened.store));
  rows.setJournal(&writer);
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int row = (i * 7919) % kItems;
    rows.applyCheck(row, outcomeOf(verdictOf(i)), 5'000'000 + i);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++i;
    // Row checks arrive about one a second; here they come as fast as the writer takes them.
    state.PauseTiming();
    writer.flush();
    state.ResumeTiming();
  }
  rows.setJournal(nullptr);
  history_bench::setMedianCounters(state, micros, "record");
}

// The baseline: the same check written and committed where it is recorded.
void BM_RecordCheckWrittenAtOnce(benchmark::State& state) {
  OpenedHistory opened = openHistory(freshCopy("direct"), std::chrono::system_clock::now());
  ListRows rows;
  rows.restore(std::move(opened.list));
  StoreJournal journal(*opened.store);
  rows.setJournal(&journal);
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int row = (i * 7919) % kItems;
    opened.store->writeBatch([&] { rows.applyCheck(row, outcomeOf(verdictOf(i)), 5'000'000 + i); });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++i;
  }
  history_bench::setMedianCounters(state, micros, "write");
}

void BM_ReadAndSplitTitleFile(benchmark::State& state) {
  for (auto _ : state) {
    TitleFileRead read = readTitleFile(g->titleFile.string());
    if (read.titles.size() != kItems) state.SkipWithError("wrong number of titles");
    benchmark::DoNotOptimize(read.titles.data());
  }
}

// Opening (with its integrity check) and reading the list with each row's last results.
void BM_OpenAndReadTheList(benchmark::State& state) {
  const fs::path folder = freshCopy("read");
  for (auto _ : state) {
    OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
    ListRows rows;
    rows.restore(std::move(opened.list));
    if (rows.count() != kItems) state.SkipWithError("wrong number of rows");
    benchmark::DoNotOptimize(rows.count());
  }
}

void BM_WriteTitleFile(benchmark::State& state) {
  for (auto _ : state) {
    if (!replaceFileWhole(g->dir / "titles-again.txt", g->titleBytes)) state.SkipWithError("not written");
  }
}

void BM_Export100kRows(benchmark::State& state) {
  OpenedHistory opened = openHistory(freshCopy("export"), std::chrono::system_clock::now());
  ListRows rows;
  rows.restore(std::move(opened.list));
  for (auto _ : state) {
    if (!replaceFileWhole(g->dir / "export.csv", csvDocument(exportTable(rows)))) state.SkipWithError("not written");
  }
  state.counters["file_MB"] = fileMb(g->dir / "export.csv");
}

}  // namespace

BENCHMARK(BM_FileSizeWithAMillionChecks)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RecordCheckOnTheWindowThread)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_RecordCheckWrittenAtOnce)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_ReadAndSplitTitleFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenAndReadTheList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteTitleFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Export100kRows)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  Bench bench;
  g = &bench;
  bench.dir = fs::temp_directory_path() / ("quorvane-bench-history-" + std::to_string(::getpid()));
  fs::create_directories(bench.dir);
  bench.titles = history_bench::listTitles();
  bench.titleBytes = history_bench::titleFileText(bench.titles);
  bench.titleFile = bench.dir / "titles.txt";
  std::ofstream(bench.titleFile, std::ios::binary) << bench.titleBytes;
  history_bench::fillLongUsedHistory(bench.dir / "filled", bench.titles);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench.dir);
  return 0;
}
