// A year of checks at full scale, one check a second for 365 days
// (31,536,000 checks), kept by the history as the program keeps it:
// - 100,000 items with the default budget of 64 MB, and 1,000 items with a
//   budget of 8 MB: the file and its log at the end and at their peak, that
//   every state change and daily figure is there, what is kept for ever per
//   item and year (beside Uptime Kuma's 23.5 KB per monitor and year), the
//   longest upkeep step and the longest write of queued checks;
// - a year of an earlier version's history (200 items every 30 minutes, as
//   the first version wrote it) taken in: its size before and after, the
//   longest step, how soon the list is back;
// - recording a check on the list's thread through the writer, against
//   writing it at once;
// - restoring a backup of the year with its list, against importing the same
//   list from a title file;
// - opening the history of a 1,000,000-item list and reading its rows as the
//   window shows them, in a process of its own (time and peak memory);
// - the trend's figures for 365 days, and an item's strip for a year.
//
// How the year is made in minutes rather than hours: the checks are fed to
// the writer as fast as it takes them (the list's own rules decide each row,
// as a pass does), so everything the file holds is what the program writes;
// the list's thread waits for the writer every 50,000 checks, so memory stays
// flat. A year of 100,000 items takes about ten minutes on this machine.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/settings.h"
#include "earlier_layouts.h"
#include "history/history_backup.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "history/item_strip.h"
#include "history/store_journal.h"
#include "monitor/list_rows.h"
#include "monitor/title_file.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr EpochMs kDay = 24LL * 3600 * 1000;
constexpr std::int64_t kYearChecks = 365LL * 24 * 3600;  // one a second
constexpr double kUptimeKumaBytesPerMonitorYear = 23.5 * 1024;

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

// Check k (of perItem in the year) of an item: indexed, with three spells of
// misses (each a drop) and one failure a year, at moments of its own; one item
// in fifty never indexed. About ten state changes an item and year.
CheckVerdict verdictOf(int item, std::int64_t k, std::int64_t perItem) {
  if (item % 50 == 0) return CheckVerdict::NotIndexed;
  const std::int64_t spell = std::max<std::int64_t>(3, perItem / 100);
  const std::int64_t shift = (item * 7919LL) % std::max<std::int64_t>(1, perItem / 5);
  for (const double at : {0.15, 0.45, 0.75}) {
    const std::int64_t from = static_cast<std::int64_t>(at * static_cast<double>(perItem)) + shift;
    if (k >= from && k < from + spell) return CheckVerdict::NotIndexed;
  }
  if (k == static_cast<std::int64_t>(0.3 * static_cast<double>(perItem)) + shift) return CheckVerdict::Failed;
  return CheckVerdict::Indexed;
}

std::string titleOf(int i) { return "2013韩版修身显瘦连衣裙 款" + std::to_string(i); }

double mb(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The largest the history's files were (the file, its log, and while one is
// taken in, the earlier file beside it), looked at every few milliseconds.
std::int64_t historyFilesBytes(const fs::path& file) {
  std::int64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(file.filename().string(), 0) == 0 && entry.is_regular_file(ec)) {
      total += static_cast<std::int64_t>(entry.file_size(ec));
    }
  }
  return total;
}

class DiskWatch {
 public:
  explicit DiskWatch(fs::path file) : m_file(std::move(file)), m_thread([this] { watch(); }) {}
  std::int64_t stop() {
    m_stop = true;
    m_thread.join();
    return m_peak.load();
  }

 private:
  void watch() {
    while (!m_stop) {
      m_peak = std::max(m_peak.load(), historyFilesBytes(m_file));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  fs::path m_file;
  std::atomic<bool> m_stop{false};
  std::atomic<std::int64_t> m_peak{0};
  std::thread m_thread;
};

struct Year {
  int items = 0;
  long long budgetMb = 0;
  fs::path file;
  double seconds = 0;
  std::int64_t finalBytes = 0, peakBytes = 0;
  std::int64_t expectedChanges = 0, changes = 0, drops = 0, itemDrops = 0;
  std::int64_t listDays = 0, countedChecks = 0, keptChecks = 0;
  double keptForEverBytes = 0, itemsBytes = 0;
  std::int64_t longestStepUs = 0, longestBatchUs = 0;
};

std::int64_t bytesOfTables(SQLite::Database& db, const std::vector<std::string>& tables) {
  std::int64_t total = 0;
  for (const std::string& t : tables) {
    SQLite::Statement s(db, "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name = ?");
    s.bind(1, t);
    s.executeStep();
    total += s.getColumn(0).getInt64();
  }
  return total;
}

// A year of one check a second over `items` items, fed to the writer as the list applies it.
Year keepAYear(const fs::path& folder, int items, long long budgetMb) {
  Year y;
  y.items = items;
  y.budgetMb = budgetMb;
  fs::create_directories(folder);
  y.file = folder / kHistoryFileName;
  const EpochMs start = toEpochMs(std::chrono::system_clock::now()) - 365 * kDay;
  const std::int64_t perItem = kYearChecks / items;
  {
    auto store = std::make_unique<HistoryStore>(y.file);
    store->setSetting(std::string(settingEntry(Setting::HistorySizeMb).key), std::to_string(budgetMb));
    store->markSound();
    HistoryWriter writer(std::move(store));
    DiskWatch watch(y.file);
    ListRows rows;
    rows.setJournal(&writer);
    std::vector<std::string> titles;
    for (int i = 0; i < items; ++i) titles.push_back(titleOf(i));
    rows.replace(titles, start - 1000);
    std::vector<int> last(static_cast<std::size_t>(items), 0);
    const auto began = Clock::now();
    for (std::int64_t n = 0; n < kYearChecks; ++n) {
      const int row = static_cast<int>(n % items);
      const CheckVerdict v = verdictOf(row, n / items, perItem);
      const EpochMs at = start + n * 1000;
      const auto applied = rows.applyCheck(row, outcomeOf(v), at);
      int& before = last[static_cast<std::size_t>(row)];
      y.expectedChanges += before != static_cast<int>(v);
      before = static_cast<int>(v);
      if (applied && applied->confirmedMiss && rows.confirmDrop(row, at)) {
        ++y.drops;
        ++y.expectedChanges;  // the drop repeats the miss before it, and is a change of its own
      }
      if (n % 50'000 == 49'999) writer.flush();
    }
    writer.settle();
    rows.setJournal(nullptr);
    y.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    y.longestStepUs = writer.longestUpkeepStep();
    y.longestBatchUs = writer.longestBatch();
    y.peakBytes = watch.stop();
  }
  y.finalBytes = historyDiskBytes(y.file);
  SQLite::Database db(y.file);
  y.changes = db.execAndGet("SELECT COUNT(*) FROM changes").getInt64();
  y.itemDrops = db.execAndGet("SELECT SUM(drops) FROM items").getInt64();
  y.listDays = db.execAndGet("SELECT COUNT(*) FROM list_days").getInt64();
  y.countedChecks = db.execAndGet("SELECT SUM(checks) FROM list_days").getInt64();
  y.keptChecks = db.execAndGet("SELECT COUNT(*) FROM checks").getInt64();
  y.keptForEverBytes = static_cast<double>(bytesOfTables(db, {"changes", "membership", "list_days"}));
  y.itemsBytes = static_cast<double>(bytesOfTables(db, {"items", "items_by_position", "items_off_list"}));
  std::printf(
      "year of %d items, %lld MB: %.0f s, file+log %.1f MB (peak %.1f MB), %lld changes (%lld expected), "
      "%lld drops, %lld days, %lld checks counted, %lld kept\n",
      items, budgetMb, y.seconds, mb(y.finalBytes), mb(y.peakBytes), static_cast<long long>(y.changes),
      static_cast<long long>(y.expectedChanges), static_cast<long long>(y.drops), static_cast<long long>(y.listDays),
      static_cast<long long>(y.countedChecks), static_cast<long long>(y.keptChecks));
  std::fflush(stdout);
  return y;
}

struct Earlier {
  double beforeMb = 0, afterMb = 0, peakMb = 0;
  double openMs = 0, adoptSeconds = 0;
  std::int64_t longestStepUs = 0, checks = 0;
  bool dropsKept = false;
};

// A year of the first version's history: 200 items every 30 minutes, every check kept.
Earlier takeInAnEarlierYear(const fs::path& dir) {
  Earlier e;
  constexpr int kItems = 200;
  constexpr int kRounds = 365 * 48;
  const fs::path current = dir / "earlier-current.db";
  const fs::path folder = dir / "earlier";
  fs::create_directories(folder);
  const EpochMs start = toEpochMs(std::chrono::system_clock::now()) - 365 * kDay;
  std::int64_t drops = 0;
  {
    HistoryStore store(current);
    StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    std::vector<std::string> titles;
    for (int i = 0; i < kItems; ++i) titles.push_back(titleOf(i));
    store.writeBatch([&] { rows.replace(titles, start - 1000); });
    for (int round = 0; round < kRounds; round += 500) {
      store.writeBatch([&] {
        for (int r = round; r < std::min(kRounds, round + 500); ++r) {
          for (int i = 0; i < kItems; ++i) {
            const EpochMs at = start + r * 1'800'000LL + i * 1000;
            const auto applied = rows.applyCheck(i, outcomeOf(verdictOf(i, r, kRounds)), at);
            if (applied && applied->confirmedMiss && rows.confirmDrop(i, at)) ++drops;
            ++e.checks;
          }
        }
      });
    }
    rows.setJournal(nullptr);
  }
  writeEarlierLayout(current, folder / kHistoryFileName, 1);
  fs::remove(current);
  e.beforeMb = mb(historyDiskBytes(folder / kHistoryFileName));
  DiskWatch watch(folder / kHistoryFileName);
  const auto opening = Clock::now();
  OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
  e.openMs = std::chrono::duration<double, std::milli>(Clock::now() - opening).count();
  {
    HistoryWriter writer(std::move(opened.store));
    writer.settle();
    e.adoptSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    e.longestStepUs = writer.longestUpkeepStep();
  }
  e.peakMb = mb(watch.stop());
  e.afterMb = mb(historyDiskBytes(folder / kHistoryFileName));
  SQLite::Database db(folder / kHistoryFileName);
  e.dropsKept = db.execAndGet("SELECT SUM(drops) FROM items").getInt64() == drops &&
                db.execAndGet("SELECT COUNT(*) FROM changes WHERE dropped = 1").getInt64() == drops;
  std::printf(
      "earlier year: %.1f MB before, %.1f MB after, list back in %.0f ms, taken in within %.1f s, longest step "
      "%.1f ms, drops kept: %s\n",
      e.beforeMb, e.afterMb, e.openMs, e.adoptSeconds, static_cast<double>(e.longestStepUs) / 1000.0,
      e.dropsKept ? "yes" : "no");
  std::fflush(stdout);
  return e;
}

// The years are made on first use, so a filter that picks one benchmark makes only what it needs.
struct Bench {
  fs::path dir;
  const Year& large() {
    if (!m_large) m_large = keepAYear(dir / "large", 100'000, 64);
    return *m_large;
  }
  const Year& small() {
    if (!m_small) m_small = keepAYear(dir / "small", 1'000, 8);
    return *m_small;
  }
  const Earlier& earlier() {
    if (!m_earlier) m_earlier = takeInAnEarlierYear(dir);
    return *m_earlier;
  }

 private:
  std::optional<Year> m_large, m_small;
  std::optional<Earlier> m_earlier;
};
Bench* g = nullptr;

void reportYear(benchmark::State& state, const Year& y) {
  for (auto _ : state) {
  }
  state.counters["file_and_log_MB"] = mb(y.finalBytes);
  state.counters["budget_MB"] = static_cast<double>(y.budgetMb);
  state.counters["peak_vs_budget"] = mb(y.peakBytes) / static_cast<double>(y.budgetMb);
  state.counters["changes_kept_vs_made"] = static_cast<double>(y.changes) / static_cast<double>(y.expectedChanges);
  state.counters["drops_kept_vs_made"] = static_cast<double>(y.itemDrops) / static_cast<double>(y.drops);
  state.counters["days_with_figures"] = static_cast<double>(y.listDays);
  state.counters["checks_counted_vs_made"] = static_cast<double>(y.countedChecks) / static_cast<double>(kYearChecks);
  state.counters["kept_for_ever_B_per_item_year"] = y.keptForEverBytes / y.items;
  state.counters["vs_uptime_kuma"] = y.keptForEverBytes / y.items / kUptimeKumaBytesPerMonitorYear;
  state.counters["items_table_B_per_item"] = y.itemsBytes / y.items;
  state.counters["single_checks_kept"] = static_cast<double>(y.keptChecks);
  state.counters["longest_upkeep_step_ms"] = static_cast<double>(y.longestStepUs) / 1000.0;
  state.counters["longest_batch_ms"] = static_cast<double>(y.longestBatchUs) / 1000.0;
  state.counters["year_made_in_s"] = y.seconds;
}

void BM_YearOf100kItemsIn64MB(benchmark::State& state) { reportYear(state, g->large()); }
BENCHMARK(BM_YearOf100kItemsIn64MB)->Iterations(1);
void BM_YearOf1kItemsIn8MB(benchmark::State& state) { reportYear(state, g->small()); }
BENCHMARK(BM_YearOf1kItemsIn8MB)->Iterations(1);

void BM_EarlierYearTakenIn(benchmark::State& state) {
  for (auto _ : state) {
  }
  const Earlier& e = g->earlier();
  state.counters["before_MB"] = e.beforeMb;
  state.counters["after_MB"] = e.afterMb;
  state.counters["after_vs_before"] = e.afterMb / e.beforeMb;
  state.counters["peak_vs_before"] = e.peakMb / e.beforeMb;
  state.counters["list_back_ms"] = e.openMs;
  state.counters["taken_in_s"] = e.adoptSeconds;
  state.counters["longest_step_ms"] = static_cast<double>(e.longestStepUs) / 1000.0;
  state.counters["drops_kept"] = e.dropsKept ? 1 : 0;
}
BENCHMARK(BM_EarlierYearTakenIn)->Iterations(1);

// Arg 0: through the writer (the list's thread only queues); 1: written at once.
void BM_RecordACheck(benchmark::State& state) {
  fs::copy_file(g->large().file, g->dir / "record.db", fs::copy_options::overwrite_existing);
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
  int n = 0;
  for (auto _ : state) {
    const int row = (n++ * 7919) % g->large().items;
    rows.applyCheck(row, outcomeOf(CheckVerdict::Indexed), at++);
    if (writer && n % 1000 == 0) {
      state.PauseTiming();
      writer->flush();  // one a second in life; here as fast as the writer takes them
      state.ResumeTiming();
    }
  }
  rows.setJournal(nullptr);
  if (writer) writer->flush();
}
BENCHMARK(BM_RecordACheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(20'000);

// Arg 0: the year's backup restored and its list read as a start reads it; 1: the same 100,000 titles
// imported from a title file into a new history, as the list menu imports them.
void BM_RestoreAgainstImport(benchmark::State& state) {
  const fs::path backup = g->dir / "backup.db";
  if (!fs::exists(backup)) backupHistory(g->large().file, backup);
  const fs::path titles = g->dir / "titles.txt";
  if (!fs::exists(titles)) {
    std::ofstream out(titles, std::ios::binary);
    for (int i = 0; i < g->large().items; ++i) out << titleOf(i) << "\r\n";
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = g->dir / ("restored-" + std::to_string(round++));
    fs::create_directories(folder);
    { HistoryStore into(folder / kHistoryFileName); }  // the history restored into
    state.ResumeTiming();
    if (state.range(0) == 0) {
      const std::string why = restoreHistory(backup, folder / kHistoryFileName, std::chrono::system_clock::now());
      ListLoader loader;
      OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now(), &loader);
      ListRows rows;
      rows.restore(std::move(opened.list), &loader);
      if (!why.empty() || rows.count() != g->large().items) state.SkipWithError("not restored");
    } else {
      TitleFileRead read = readTitleFile(titles.string());
      OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
      StoreJournal journal(*opened.store);
      ListRows rows;
      rows.restore(std::move(opened.list));
      rows.setJournal(&journal);
      rows.replace(std::move(read.titles), toEpochMs(std::chrono::system_clock::now()));
      rows.setJournal(nullptr);
      if (rows.count() != g->large().items) state.SkipWithError("not imported");
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreAgainstImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Arg: the span in days.
void BM_TrendFigures(benchmark::State& state) {
  HistoryStore store(g->large().file);
  const DayNumber today = localDay(toEpochMs(std::chrono::system_clock::now()));
  const int span = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto figures = trendFigures(store.listDays(today - span), today, span);
    benchmark::DoNotOptimize(figures.data());
  }
}
BENCHMARK(BM_TrendFigures)->Arg(7)->Arg(365)->Unit(benchmark::kMicrosecond);

// An item's history dialog for a year: its changes, membership, counts and kept checks, and the strip.
void BM_ItemStripForAYear(benchmark::State& state) {
  HistoryStore store(g->large().file);
  const EpochMs now = toEpochMs(std::chrono::system_clock::now());
  ItemId item = 1;
  std::size_t changes = 0;
  for (auto _ : state) {
    const ItemTimeline t = store.timelineOf(item);
    const ItemStrip strip = stripOf(t.changes, now - 365 * kDay, now);
    changes = t.changes.size();
    benchmark::DoNotOptimize(strip.segments.data());
    item = item % g->large().items + 1;
  }
  state.counters["changes_of_an_item"] = static_cast<double>(changes);
}
BENCHMARK(BM_ItemStripForAYear)->Unit(benchmark::kMicrosecond);

// A process of its own opens a history of 1,000,000 items and reads its list into rows, as a start
// does: the rows made while the list is read (1), against the list read whole and then made into rows (0).
void BM_OpenAMillionItemList(benchmark::State& state) {
  const char* way = state.range(0) ? "loader" : "stored";
  const fs::path folder = g->dir / "million";
  if (!fs::exists(folder / kHistoryFileName)) {
    fs::create_directories(folder);
    HistoryStore store(folder / kHistoryFileName);
    StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    std::vector<std::string> titles;
    for (int i = 0; i < 1'000'000; ++i) titles.push_back(titleOf(i));
    rows.replace(std::move(titles), 1'700'000'000'000);
    store.writeBatch([&] {
      for (int i = 0; i < 1'000'000; i += 7)
        rows.applyCheck(i, outcomeOf(CheckVerdict::Indexed), 1'700'000'100'000 + i);
    });
    rows.setJournal(nullptr);
    store.markSound();
  }
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) state.SkipWithError("no path to this program");
  double seconds = 0, peakMb = 0;
  for (auto _ : state) {
    int pipe[2];
    if (::pipe(pipe) != 0) state.SkipWithError("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipe[1], STDOUT_FILENO);
      ::execl(self, self, "--open-probe", folder.c_str(), way, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe[1]);
    char out[256] = {};
    const ssize_t got = ::read(pipe[0], out, sizeof out - 1);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got <= 0 || std::sscanf(out, "%lf %lf", &seconds, &peakMb) != 2) state.SkipWithError("the probe said nothing");
    state.SetIterationTime(seconds);
  }
  state.counters["open_and_read_s"] = seconds;
  state.counters["peak_resident_MB"] = peakMb;
}
BENCHMARK(BM_OpenAMillionItemList)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The probe's side: the time to open and read the list into rows, and the peak of memory.
int openProbe(const char* folder, bool withLoader) {
  const auto began = Clock::now();
  ListLoader loader;
  OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now(), withLoader ? &loader : nullptr);
  ListRows rows;
  rows.restore(std::move(opened.list), withLoader ? &loader : nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  long peakKb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stol(line.substr(6));
  }
  std::printf("%f %f\n", rows.count() == 1'000'000 ? seconds : -1.0, static_cast<double>(peakKb) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open-probe") return openProbe(argv[2], std::string(argv[3]) == "loader");
  Bench bench;
  g = &bench;
  bench.dir = fs::temp_directory_path() / ("quorvane-bench-year-" + std::to_string(::getpid()));
  fs::remove_all(bench.dir);
  fs::create_directories(bench.dir);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench.dir);
  return 0;
}
