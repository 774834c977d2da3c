// Writes the history for ever, as a monitoring pass does, until it is killed:
// checks one at a time, and now and then a whole new list. After each write
// is in the file it prints what the file must hold from then on:
// "C <checks>" or "L <rows>". With "upkeep" for the seed it only opens the
// folder as the program does (taking in a file of an earlier layout) and lets
// its writer keep it, saying "U" once the writer runs and "S" once it rests.
// With "import" it imports two long lists in turn, each as the command line
// imports a title file, saying "I <n>" after the n-th.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <random>
#include <thread>

#include "core/settings.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "monitor/list_rows.h"
#include "support/journaled_list.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 3) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string mode = argv[2];
  OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
  if (opened.outcome != HistoryOpening::Opened) return 3;
  if (mode == "upkeep") {
    HistoryWriter writer(std::move(opened.store));
    std::printf("U\n");
    std::fflush(stdout);
    writer.settle();
    std::printf("S\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "import") {
    StoreJournal journal(*opened.store);
    ListRows rows;
    rows.restore(std::move(opened.list));
    rows.setJournal(&journal);
    for (int n = 1;; ++n) {
      std::vector<std::string> titles;
      const int count = n % 2 ? 30'000 : 20'000;
      for (int i = 0; i < count; ++i) titles.push_back((n % 2 ? "单数款" : "双数款") + std::to_string(i));
      rows.replace(std::move(titles), 1000 + n);
      std::printf("I %d\n", n);
      std::fflush(stdout);
    }
  }
  std::mt19937 random(static_cast<unsigned>(std::stoul(mode)));
  // Every check stays, so that the file's count tells what was written.
  opened.store->setSetting(std::string(settingEntry(Setting::KeepChecksDays).key), "0");
  std::int64_t checks = SQLite::Database(opened.file).execAndGet("SELECT COUNT(*) FROM checks").getInt64();
  ListRows rows;
  rows.restore(std::move(opened.list));
  HistoryWriter writer(std::move(opened.store));
  rows.setJournal(&writer);

  auto newList = [&] {
    std::vector<std::string> titles;
    const int n = 200 + static_cast<int>(random() % 200);
    for (int i = 0; i < n; ++i) titles.push_back("标题" + std::to_string(random() % 500));
    rows.replace(titles, 1000);
    writer.flush();
    std::printf("L %d\n", n);
    std::fflush(stdout);
  };
  if (rows.count() == 0) newList();
  for (EpochMs at = 1'000'000;; ++at) {
    if (random() % 100 == 0) {
      newList();
      continue;
    }
    const auto verdict = static_cast<CheckVerdict>(1 + random() % 3);
    const int row = static_cast<int>(random() % static_cast<unsigned>(rows.count()));
    rows.applyCheck(row, testing::outcomeOf(verdict), at);
    writer.flush();
    std::printf("C %lld\n", static_cast<long long>(++checks));
    std::fflush(stdout);
  }
}
