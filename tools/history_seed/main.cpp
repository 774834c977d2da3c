// history_seed [--layout N] [--now MS] <data folder>: a history of the demo list as if the program had
// watched it for ten days, a check every six hours. The stand-in site's rules
// (its --help) decide what the next pass finds: "冬季加厚羽绒服 未收录" was
// indexed until now, so the next pass sees it drop out. --layout writes the
// file as an earlier version of the program did (to try its migration);
// --now fixes the moment the history ends (ms since 1970), so two files can
// hold the same checks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "earlier_layouts.h"
#include "history/history_open.h"
#include "history/store_journal.h"
#include "monitor/list_rows.h"

namespace {

using namespace quorvane;
using std::chrono::hours;

struct Item {
  const char* title;
  // The verdict of check n (of kChecks), oldest first.
  CheckVerdict (*verdict)(int n);
  const char* count;
};

constexpr int kChecks = 40;  // ten days, every six hours

CheckVerdict indexedAfter(int n, int first) { return n < first ? CheckVerdict::NotIndexed : CheckVerdict::Indexed; }

const Item kItems[] = {
    {"2013冬季新款韩版修身羊毛呢大衣", [](int n) { return indexedAfter(n, 2); }, "36"},
    {"秋冬加厚针织开衫 唯一款", [](int n) { return indexedAfter(n, 5); }, "1"},
    {"显瘦百搭高腰牛仔裤",
     [](int n) {
       if (n == 24 || n == 25) return CheckVerdict::NotIndexed;  // dropped out for half a day
       if (n == 31) return CheckVerdict::Failed;
       return indexedAfter(n, 1);
     },
     "36"},
    {"冬季加厚羽绒服 未收录", [](int n) { return indexedAfter(n, 3); }, "36"},
    {"复古高腰半身裙 未收录款", [](int) { return CheckVerdict::NotIndexed; }, "0"},
    {"欧美风真皮短靴", [](int n) { return n == 17 ? CheckVerdict::Failed : indexedAfter(n, 9); }, "36"},
};

}  // namespace

int main(int argc, char** argv) {
  auto now = std::chrono::system_clock::now();
  int layout = kHistorySchemaVersion;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--layout" && i + 1 < argc) {
      layout = std::atoi(argv[++i]);
    } else if (arg == "--now" && i + 1 < argc) {
      now = fromEpochMs(std::atoll(argv[++i]));
    } else if (!folder) {
      folder = argv[i];
    } else {
      folder = nullptr;
      break;
    }
  }
  if (!folder || layout < 1 || layout > kHistorySchemaVersion) {
    std::fprintf(stderr, "usage: history_seed [--layout N] [--now MS] <data folder>\n");
    return 2;
  }
  const auto start = now - hours(6 * kChecks + 3);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = std::filesystem::path(folder) / kHistoryFileName;
  // An earlier layout is written from a history of this one, made beside it first.
  const std::filesystem::path written = layout == kHistorySchemaVersion ? file : std::filesystem::path(file.string() + ".current");
  auto kept = std::make_unique<HistoryStore>(written);
  std::vector<std::string> titles;
  for (const Item& item : kItems) titles.push_back(item.title);
  HistoryStore& store = *kept;
  StoreJournal journal(store);
  // The list applies each check as the window does, and journals it into the file.
  ListRows rows;
  rows.setJournal(&journal);
  store.writeBatch([&] {
    rows.replace(titles, toEpochMs(start));
    for (int n = 0; n < kChecks; ++n) {
      for (std::size_t row = 0; row < titles.size(); ++row) {
        const auto at = start + hours(6 * n + 1) + std::chrono::seconds(static_cast<int>(row) * 2);
        SearchOutcome outcome;
        switch (kItems[row].verdict(n)) {
          case CheckVerdict::Indexed:
            outcome.verdict = Verdict::Indexed;
            outcome.answer = AnswerClass::Indexed;
            outcome.countText = kItems[row].count;
            break;
          case CheckVerdict::NotIndexed:
            outcome.verdict = Verdict::NotIndexed;
            outcome.answer = AnswerClass::NotIndexed;
            break;
          case CheckVerdict::Failed:
            outcome.answer = AnswerClass::SiteError;
            outcome.status = 500;
            break;
        }
        const auto applied = rows.applyCheck(static_cast<int>(row), outcome, toEpochMs(at));
        // The second miss confirms the drop, as a pass does at its end.
        if (applied && applied->confirmedMiss) rows.confirmDrop(static_cast<int>(row), toEpochMs(at));
      }
    }
  });
  rows.setJournal(nullptr);
  store.markSound();
  kept.reset();
  if (written != file) {
    writeEarlierLayout(written, file, layout);
    for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(written.string() + tail);
  }
  std::printf("%zu items, %d checks each, in %s\n", titles.size(), kChecks, file.c_str());
  return 0;
}
