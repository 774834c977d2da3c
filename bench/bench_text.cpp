// Text_UrlEncode and TextBetween::Cut on a 512 KB text, each against a plain baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "query/text.h"

namespace {

std::string bigText() {
  std::string t;
  while (t.size() < 512 * 1024) t += "连衣裙 韩版 2013新款 修身显瘦 <a href=\"x\">宝贝</a> ";
  return t;
}

const std::string kText = bigText();
const std::string kMarked = kText + "filter=goods&searchType=1&page=0\">1234&nbsp;宝贝</a>";

void BM_UrlEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::Text_UrlEncode(kText));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}

// Baseline: a plain hex loop appending to a reserved string.
void BM_HexLoopBaseline(benchmark::State& state) {
  for (auto _ : state) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(kText.size() * 3);
    for (unsigned char c : kText) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}

void BM_Cut(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quorvane::TextBetween::Cut(kMarked, "filter=goods&searchType=1&page=0\">", "&nbsp;宝贝</a>"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMarked.size()));
}

// Baseline: std::string::find of the start marker alone.
void BM_FindBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kMarked.find("filter=goods&searchType=1&page=0\">"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMarked.size()));
}

}  // namespace

BENCHMARK(BM_UrlEncode);
BENCHMARK(BM_HexLoopBaseline);
BENCHMARK(BM_Cut);
BENCHMARK(BM_FindBaseline);
BENCHMARK_MAIN();
