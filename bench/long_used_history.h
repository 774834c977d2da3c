#pragma once
// What the history benchmarks share: the history of a long-used program (a
// list of 100,000 items, ten checks for each, the last results on the rows, as
// the window writes them), its titles, and the median counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_open.h"
#include "history/store_journal.h"
#include "monitor/list_rows.h"

namespace quorvane::history_bench {

inline constexpr int kItems = 100'000;
inline constexpr int kChecks = 1'000'000;

inline std::string titleOf(int i) { return "2013韩版修身显瘦连衣裙 款" + std::to_string(i); }

// Mostly indexed, some not, a few failed.
inline CheckVerdict verdictOf(int i) {
  return i % 7 == 0 ? CheckVerdict::NotIndexed : i % 23 == 0 ? CheckVerdict::Failed : CheckVerdict::Indexed;
}

// The titles of the list, numbered from 1.
inline std::vector<std::string> listTitles() {
  std::vector<std::string> titles;
  titles.reserve(kItems);
  for (int i = 1; i <= kItems; ++i) titles.push_back(titleOf(i));
  return titles;
}

// The list's title file as a shop owner's editor saves it.
inline std::string titleFileText(const std::vector<std::string>& titles) {
  std::string text;
  for (const std::string& title : titles) text += title + "\r\n";
  return text;
}

// What the site answers for a verdict.
inline SearchOutcome outcomeOf(CheckVerdict verdict) {
  SearchOutcome o;
  o.verdict = verdict == CheckVerdict::Indexed      ? Verdict::Indexed
              : verdict == CheckVerdict::NotIndexed ? Verdict::NotIndexed
                                                    : Verdict::Failed;
  o.answer = verdict == CheckVerdict::Indexed      ? AnswerClass::Indexed
             : verdict == CheckVerdict::NotIndexed ? AnswerClass::NotIndexed
                                                   : AnswerClass::Unreachable;
  if (verdict == CheckVerdict::Indexed) o.countText = "36";
  return o;
}

// The list of a long-used program, its checks applied as the window applies
// them and journaled straight into the file.
inline void fillLongUsedHistory(const std::filesystem::path& folder, const std::vector<std::string>& titles) {
  OpenedHistory opened = openHistory(folder, std::chrono::system_clock::now());
  HistoryStore& store = *opened.store;
  StoreJournal journal(store);
  ListRows rows;
  rows.setJournal(&journal);
  store.writeBatch([&] { rows.replace(titles, 1'384'000'000'000); });
  constexpr int kBatch = 20'000;
  for (int done = 0; done < kChecks; done += kBatch) {
    store.writeBatch([&] {
      for (int i = done; i < done + kBatch; ++i) {
        const int row = i % kItems;
        rows.applyCheck(row, outcomeOf(verdictOf(i / kItems + row)), 1'384'000'000'000 + i * 1000LL);
      }
    });
  }
}

// The median and 99th percentile of times in microseconds, as counters name_median_us and name_p99_us.
inline void setMedianCounters(benchmark::State& state, std::vector<double>& micros, const std::string& name) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters[name + "_median_us"] = micros[micros.size() / 2];
  state.counters[name + "_p99_us"] = micros[micros.size() * 99 / 100];
}

}  // namespace quorvane::history_bench
