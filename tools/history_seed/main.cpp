// history_seed [--layout N] [--now MS] [--days N] <data folder>: a history of the demo list as if the
// program had watched it for ten days (or --days), a check every six hours. The stand-in site's rules
// (its --help) decide what the next pass finds: "冬季加厚羽绒服 未收录" was
// indexed until now, so the next pass sees it drop out. --layout writes the
// file as an earlier version of the program did (to try its migration);
// --now fixes the moment the history ends (ms since 1970), so two files can
// hold the same checks. A longer --days adds items indexed one after another
// over the span, each out for a day now and then, so that the trend of a year
// has something to show (tools/screenshot-trend).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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
  // The verdict of check n, oldest first.
  CheckVerdict (*verdict)(int n);
  const char* count;
};

constexpr int kChecksADay = 4;  // every six hours
constexpr int kDemoDays = 10;
constexpr int kExtraItems = 24;

// The verdict of check n (of `checks`) of the extra item numbered `item`: the
// first indexings spread over the span (the last few never), and a day out now
// and then, the same for every run.
CheckVerdict extraVerdict(int item, int n, int checks) {
  if (n < item * checks / (kExtraItems + 4)) return CheckVerdict::NotIndexed;
  const unsigned day = static_cast<unsigned>(n / kChecksADay);
  const unsigned h = (day * 2654435761u) ^ (static_cast<unsigned>(item) * 40503u);
  return (h >> 7) % 37 == 0 ? CheckVerdict::NotIndexed : CheckVerdict::Indexed;
}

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
  int days = kDemoDays;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--layout" && i + 1 < argc) {
      layout = std::atoi(argv[++i]);
    } else if (arg == "--now" && i + 1 < argc) {
      now = fromEpochMs(std::atoll(argv[++i]));
    } else if (arg == "--days" && i + 1 < argc) {
      days = std::atoi(argv[++i]);
    } else if (!folder) {
      folder = argv[i];
    } else {
      folder = nullptr;
      break;
    }
  }
  if (!folder || layout < 1 || layout > kHistorySchemaVersion || days < 1) {
    std::fprintf(stderr, "usage: history_seed [--layout N] [--now MS] [--days N] <data folder>\n");
    return 2;
  }
  const int checks = days * kChecksADay;
  const auto start = now - hours(6 * checks + 3);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = std::filesystem::path(folder) / kHistoryFileName;
  // An earlier layout is written from a history of this one, made beside it first.
  const std::filesystem::path written =
      layout == kHistorySchemaVersion ? file : std::filesystem::path(file.string() + ".current");
  auto kept = std::make_unique<HistoryStore>(written);
  std::vector<std::string> titles;
  for (const Item& item : kItems) titles.push_back(item.title);
  const int extras = days > kDemoDays ? kExtraItems : 0;
  for (int e = 1; e <= extras; ++e) titles.push_back("2014春季新款 年度款" + std::to_string(e));
  HistoryStore& store = *kept;
  StoreJournal journal(store);
  // The list applies each check as the window does, and journals it into the file.
  ListRows rows;
  rows.setJournal(&journal);
  store.writeBatch([&] {
    rows.replace(titles, toEpochMs(start));
    for (int n = 0; n < checks; ++n) {
      for (std::size_t row = 0; row < titles.size(); ++row) {
        const auto at = start + hours(6 * n + 1) + std::chrono::seconds(static_cast<int>(row) * 2);
        SearchOutcome outcome;
        const bool demoItem = row < std::size(kItems);
        switch (demoItem ? kItems[row].verdict(n)
                         : extraVerdict(static_cast<int>(row - std::size(kItems)), n, checks)) {
          case CheckVerdict::Indexed:
            outcome.verdict = Verdict::Indexed;
            outcome.answer = AnswerClass::Indexed;
            outcome.countText = demoItem ? kItems[row].count : "12";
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
  std::printf("%zu items, %d checks each, in %s\n", titles.size(), checks, file.c_str());
  return 0;
}
