// The time the monitor's thread gives the web view in one second of a pass
// (one row checked: marked, then answered, and the figures behind the status)
// and in one second between passes (nothing changes), four publishes a
// second, at 1,000 and 100,000 rows: the feed that publishes what changed
// against copying the whole list at every publish and comparing it with the
// last copy, as the monitor did before.
#include <benchmark/benchmark.h>

#include <memory>

#include "cli/web_feed.h"

namespace {

using namespace quorvane;

constexpr int kPublishesASecond = 4;

std::vector<std::string> titles(std::int64_t n) {
  std::vector<std::string> t;
  for (std::int64_t i = 0; i < n; ++i) t.push_back("连衣裙 韩版 2013新款 修身 显瘦 第" + std::to_string(i) + "款");
  return t;
}

// Before: every publish copied the list whole and compared it with the last copy.
class CopyEveryTime {
 public:
  explicit CopyEveryTime(const ListRows& rows) : m_rows(rows) {}
  void publish(const WebStatus& status) {
    auto s = std::make_shared<WebSnapshot>();
    std::vector<WebRow> copy;
    copy.reserve(static_cast<std::size_t>(m_rows.count()));
    for (int i = 0; i < m_rows.count(); ++i) {
      const ItemRow& r = *m_rows.row(i);
      copy.push_back({r.item.id, i + 1, r.item.title, r.state, r.count, r.time, r.reason,
                      m_rows.reference() != 0 && r.item.id == m_rows.reference(), r.item.firstAdded,
                      r.item.firstIndexed, r.item.drops});
    }
    if (m_last && copy == m_lastRows && status == m_lastStatus) return;
    m_lastRows = std::move(copy);
    m_lastStatus = status;
    m_last = std::move(s);
  }

 private:
  const ListRows& m_rows;
  std::vector<WebRow> m_lastRows;
  WebStatus m_lastStatus;
  std::shared_ptr<WebSnapshot> m_last;
};

SearchOutcome found() { return {Verdict::Indexed, AnswerClass::Indexed, "36", 200}; }

// One second: a row marked and answered during a pass, or nothing between passes.
template <class Publisher>
void aSecond(benchmark::State& state, bool passRunning) {
  ListRows rows;
  rows.replace(titles(state.range(0)), 0);
  for (int i = 0; i < rows.count(); ++i) rows.applyCheck(i, found(), 1000);
  WebBoard board;
  WebStatus status;
  std::unique_ptr<Publisher> publisher;
  if constexpr (std::is_same_v<Publisher, WebFeed>) {
    publisher = std::make_unique<WebFeed>(board, rows);
  } else {
    publisher = std::make_unique<Publisher>(rows);
  }
  publisher->publish(status);
  int row = 0;
  EpochMs now = 2000;
  for (auto _ : state) {
    for (int tick = 0; tick < kPublishesASecond; ++tick) {
      if (passRunning && tick == 0) rows.markChecking(row);
      if (passRunning && tick == 2) {
        rows.applyCheck(row, found(), now += 1000);
        ++status.checksByAnswer[1];
        row = (row + 1) % rows.count();
      }
      publisher->publish(status);
    }
  }
  state.SetLabel(passRunning ? "a second of a pass" : "a second between passes");
}

void BM_WebViewASecond_CopyEveryTime(benchmark::State& state) { aSecond<CopyEveryTime>(state, state.range(1) != 0); }
void BM_WebViewASecond_Feed(benchmark::State& state) { aSecond<WebFeed>(state, state.range(1) != 0); }

BENCHMARK(BM_WebViewASecond_CopyEveryTime)->ArgsProduct({{1000, 100000}, {1, 0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebViewASecond_Feed)->ArgsProduct({{1000, 100000}, {1, 0}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
