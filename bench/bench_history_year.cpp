// A year of checks, scaled: 1,000,000 checks of 3,000 items spread over 365
// days (a year at one check a second over 100,000 items is 31.5 times as
// many; the figures per million checks scale by that), written as the
// previous version wrote them and then kept by this one. Measured in one run:
// - file size per million checks, as written before and after the writer
//   derived the figures and removed the checks older than 30 days;
// - the writer's longest single upkeep step (derive, sweep, giving pages
//   back), against a batch of 100 checks written at once;
// - recording a check on the window thread through the writer, against
//   writing it at once;
// - restoring a backup of the kept file and reading its list, against
//   reading the same titles from a title file;
// - the trend's figures for 365 days, against those for 7 days.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "history/history_backup.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "history/store_journal.h"
#include "monitor/list_rows.h"
#include "monitor/title_file.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 3'000;
constexpr int kRounds = 333;  // checks per item: 999,000 in all
constexpr EpochMs kDay = 24LL * 3600 * 1000;

SearchOutcome outcomeOf(CheckVerdict v) {
  SearchOutcome o;
  if (v == CheckVerdict::Indexed) {
    o.verdict = Verdict::Indexed;
    o.answer = AnswerClass::Indexed;
    o.countText = "36";
  } else if (v == CheckVerdict::NotIndexed) {
    o.verdict = Verdict::NotIndexed;
    o.answer = AnswerClass::NotIndexed;
  } else {
    o.answer = AnswerClass::SiteError;
    o.status = 503;
  }
  return o;
}

// Mostly indexed, runs of misses now and then, a few failures.
CheckVerdict verdictOf(int item, int round) {
  if ((round + item) % 97 == 0) return CheckVerdict::Failed;
  if (item % 9 == 0) return CheckVerdict::NotIndexed;
  return (round / (20 + item % 13)) % 5 == 4 ? CheckVerdict::NotIndexed : CheckVerdict::Indexed;
}

std::string titleOf(int i) { return "2013韩版修身显瘦连衣裙 款" + std::to_string(i); }

double megabytes(const fs::path& file) {
  std::error_code ec;
  double total = 0;
  for (const char* tail : {"", "-wal"}) {
    const auto size = fs::file_size(file.string() + tail, ec);
    if (!ec) total += static_cast<double>(size);
  }
  return total / (1024.0 * 1024.0);
}

struct Year {
  fs::path dir = fs::temp_directory_path() / ("quorvane-bench-year-" + std::to_string(::getpid()));
  fs::path old() const { return dir / "old" / kHistoryFileName; }
  fs::path kept() const { return dir / "kept" / kHistoryFileName; }
  double oldMb = 0, keptMb = 0;
  double deriveSeconds = 0;
  std::int64_t longestStepUs = 0, steps = 0, vacuumUs = 0;
  std::int64_t checks = 0;
};
Year* g = nullptr;

void seedOld() {
  fs::create_directories(g->old().parent_path());
  HistoryStore store(g->old(), 2);
  StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  const EpochMs end = toEpochMs(std::chrono::system_clock::now());
  const EpochMs every = 365 * kDay / (static_cast<EpochMs>(kItems) * kRounds);
  store.writeBatch([&] {
    std::vector<std::string> titles;
    for (int i = 1; i <= kItems; ++i) titles.push_back(titleOf(i));
    EpochMs at = end - 365 * kDay;
    rows.replace(titles, at - 1000);
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kItems; ++i, at += every) {
        const auto applied = rows.applyCheck(i, outcomeOf(verdictOf(i, round)), at);
        if (applied && applied->confirmedMiss) rows.confirmDrop(i, at);
        ++g->checks;
      }
    }
  });
  rows.setJournal(nullptr);
  store.markSound();
}

void BM_FileSizePerMillionChecks(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double perMillion = 1e6 / static_cast<double>(g->checks);
  state.counters["before_MB_per_million"] = g->oldMb * perMillion;
  state.counters["after_MB_per_million"] = g->keptMb * perMillion;
  state.counters["after_vs_before"] = g->keptMb / g->oldMb;
  state.counters["derive_and_sweep_s_per_million"] = g->deriveSeconds * perMillion;
}
BENCHMARK(BM_FileSizePerMillionChecks)->Iterations(1);

void BM_LongestUpkeepStep(benchmark::State& state) {
  // Baseline: 100 checks written in one batch, as the writer does after a busy moment.
  fs::copy_file(g->kept(), g->dir / "batch.db", fs::copy_options::overwrite_existing);
  HistoryStore store(g->dir / "batch.db");
  StoreJournal journal(store);
  ListRows rows;
  rows.restore(store.loadList());
  rows.setJournal(&journal);
  EpochMs at = toEpochMs(std::chrono::system_clock::now());
  double batchUs = 0;
  int batches = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    store.writeBatch([&] {
      for (int n = 0; n < 100; ++n, ++at)
        rows.applyCheck(static_cast<int>(at % kItems), outcomeOf(CheckVerdict::Indexed), at);
    });
    batchUs += std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    ++batches;
  }
  rows.setJournal(nullptr);
  state.counters["longest_step_ms"] = static_cast<double>(g->longestStepUs) / 1000.0;
  state.counters["steps"] = static_cast<double>(g->steps);
  state.counters["one_vacuum_ms"] = static_cast<double>(g->vacuumUs) / 1000.0;
  state.counters["batch_of_100_ms"] = batchUs / batches / 1000.0;
  state.counters["longest_vs_batch"] = static_cast<double>(g->longestStepUs) / (batchUs / batches);
}
BENCHMARK(BM_LongestUpkeepStep)->Iterations(50);

// Arg 0: through the writer (the window thread only queues); 1: written at once.
void BM_RecordACheck(benchmark::State& state) {
  fs::copy_file(g->kept(), g->dir / "record.db", fs::copy_options::overwrite_existing);
  auto store = std::make_unique<HistoryStore>(g->dir / "record.db");
  store->markSound();
  ListRows rows;
  rows.restore(store->loadList());
  std::unique_ptr<HistoryWriter> writer;
  std::unique_ptr<StoreJournal> direct;
  if (state.range(0) == 0) {
    writer = std::make_unique<HistoryWriter>(std::move(store));
    writer->settle();
    rows.setJournal(writer.get());
  } else {
    direct = std::make_unique<StoreJournal>(*store);
    rows.setJournal(direct.get());
  }
  EpochMs at = toEpochMs(std::chrono::system_clock::now());
  for (auto _ : state) {
    rows.applyCheck(static_cast<int>(at % kItems), outcomeOf(verdictOf(static_cast<int>(at % kItems), 1)), at);
    ++at;
  }
  rows.setJournal(nullptr);
  if (writer) writer->flush();
}
BENCHMARK(BM_RecordACheck)->Arg(0)->Arg(1)->Iterations(20'000);

// Arg 0: a backup restored and its list read; 1: the same titles read from a title file.
void BM_RestoreAgainstImport(benchmark::State& state) {
  const fs::path backup = g->dir / "backup.db";
  if (!fs::exists(backup)) backupHistory(g->kept(), backup);
  const fs::path titles = g->dir / "titles.txt";
  if (!fs::exists(titles)) {
    std::ofstream out(titles, std::ios::binary);
    for (int i = 1; i <= kItems; ++i) out << titleOf(i) << "\r\n";
  }
  const fs::path folder = g->dir / "restored";
  for (auto _ : state) {
    if (state.range(0) == 0) {
      fs::create_directories(folder);
      restoreHistory(backup, folder / kHistoryFileName);
      OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
      benchmark::DoNotOptimize(opened.list.rows.size());
    } else {
      const TitleFileRead read = readTitleFile(titles.string());
      benchmark::DoNotOptimize(read.titles.size());
    }
  }
}
BENCHMARK(BM_RestoreAgainstImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// Arg: the span in days.
void BM_TrendFigures(benchmark::State& state) {
  HistoryStore store(g->kept());
  const DayNumber today = localDay(toEpochMs(std::chrono::system_clock::now()));
  const int span = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto figures = trendFigures(store.listDays(today - span), today, span);
    benchmark::DoNotOptimize(figures.data());
  }
}
BENCHMARK(BM_TrendFigures)->Arg(7)->Arg(365)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Year year;
  g = &year;
  fs::remove_all(year.dir);
  seedOld();
  year.oldMb = megabytes(year.old());
  fs::create_directories(year.kept().parent_path());
  fs::copy_file(year.old(), year.kept());
  {
    const auto started = Clock::now();
    auto store = std::make_unique<HistoryStore>(year.kept());
    store->markSound();
    HistoryWriter writer(std::move(store));
    writer.settle();
    year.deriveSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    year.longestStepUs = writer.longestUpkeepStep();
    year.steps = writer.upkeepSteps();
    year.vacuumUs = writer.vacuumTook();
  }
  year.keptMb = megabytes(year.kept());
  {
    SQLite::Database db(year.kept());
    for (const char* table : {"checks", "item_days", "changes", "list_days", "items"}) {
      std::printf("%s: %lld rows\n", table,
                  static_cast<long long>(db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64()));
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(year.dir);
  return 0;
}
