// The inclusion check's costs, each against a plain baseline measured in the same run:
// the verdict of a 512 KB answer against std::string::find of one marker, and one
// 网页_访问 GET against a bare libcurl GET of the same loopback page. On a busy
// machine compare them with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <string>

#include "query/inclusion_check.h"
#include "query/search_site.h"
#include "query/text.h"
#include "query/web_access.h"
#include "support/process_memory.h"
#include "support/streaming_server.h"
#include "tools/standin_site/standin_site.h"

namespace {

using namespace quorvane;

// A search answer of 512 KB whose count sits near its end, as on a long result page.
std::string bigAnswer() {
  std::string t = "<html><body><ul>";
  while (t.size() < 512 * 1024) t += "<li><a href=\"/goods/1\">连衣裙 韩版 2013新款 修身显瘦</a><em>¥89</em></li>";
  t += "<a href=\"/search?searchKey=x&filter=goods&searchType=1&page=0\">1234&nbsp;宝贝</a></ul></body></html>";
  return t;
}
const std::string kAnswer = bigAnswer();

void BM_Verdict512K(benchmark::State& state) {
  for (auto _ : state) {
    WebAnswer a;
    a.ok = true;
    a.status = 200;
    a.body = sanitiseUtf8(kAnswer);  // decoding 1, as the fetch applies it
    benchmark::DoNotOptimize(classifySearchAnswer(a));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kAnswer.size()));
}

// The marker search alone, on an answer already decoded.
void BM_ClassifyOnly(benchmark::State& state) {
  WebAnswer a;
  a.ok = true;
  a.status = 200;
  a.body = kAnswer;
  for (auto _ : state) benchmark::DoNotOptimize(classifySearchAnswer(a));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kAnswer.size()));
}

// The verdict as it was before answers were told apart: the not-found marker,
// then the count's two markers. The baseline of the classifications.
void BM_MarkersOnlyVerdictBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const bool notFound = kAnswer.find(NotFoundMarker) != std::string::npos;
    const std::size_t start = kAnswer.find(CountStartMarker);
    benchmark::DoNotOptimize(notFound);
    benchmark::DoNotOptimize(start == std::string::npos ? start : kAnswer.find(CountEndMarker, start));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kAnswer.size()));
}

// A 512 KB page with neither marker: the slowest path, where the page is
// looked at for a block before it is called unrecognised.
void BM_ClassifyPageWithoutMarkers(benchmark::State& state) {
  WebAnswer a;
  a.ok = true;
  a.status = 200;
  a.body = kAnswer.substr(0, kAnswer.rfind("<a href"));
  a.finalAddress = "http://127.0.0.1/search?searchKey=x";
  for (auto _ : state) benchmark::DoNotOptimize(classifySearchAnswer(a));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.body.size()));
}

void BM_FindMarkerBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kAnswer.find(CountStartMarker));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kAnswer.size()));
}

// A fetch against a server that never stops sending: the most the process held
// above what it held before, as a share of the fetch's cap.
void BM_FetchEndlessAnswerPeakMemory(benchmark::State& state) {
  const std::string block(64 * 1024, 'x');
  testing::StreamingServer server([&](testing::StreamingServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    while (c.send("10000\r\n" + block + "\r\n")) {
    }
  });
  // The first fetch counts: later ones reuse memory the allocator kept.
  double peakMb = 0;
  for (auto _ : state) {
    testing::resetPeak();
    const long before = testing::statusKb("VmRSS");
    WebRequest request;
    request.address = server.url("/endless");
    request.maxBytes = kSearchAnswerCap;
    const WebAnswer answer = webFetch(request);
    peakMb = std::max(peakMb, (testing::statusKb("VmHWM") - before) / 1024.0);
    if (answer.failure != FetchFailure::TooLarge) state.SkipWithError("the fetch did not stop at its cap");
  }
  state.counters["peak_MB"] = peakMb;
  state.counters["cap_MB"] = kSearchAnswerCap / 1048576.0;
  state.counters["peak_to_cap"] = peakMb / (kSearchAnswerCap / 1048576.0);
}

standin::StandinSite& site() {
  static standin::StandinSite s;
  static const int port = s.start();
  (void)port;
  return s;
}

void BM_WebAccessGet(benchmark::State& state) {
  webGlobalInit();
  const std::string address = site().baseUrl() + "/news";
  for (auto _ : state) {
    const std::string body = 网页_访问(address, 0, "", "", "", "", kDecodeUtf8);
    if (body.empty()) state.SkipWithError("no answer");
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Baseline: a fresh easy handle per GET, as 网页_访问 uses one per call.
void BM_BareCurlGet(benchmark::State& state) {
  webGlobalInit();
  const std::string address = site().baseUrl() + "/news";
  for (auto _ : state) {
    std::string body;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK || body.empty()) state.SkipWithError("no answer");
    curl_easy_cleanup(h);
  }
}

}  // namespace

BENCHMARK(BM_Verdict512K);
BENCHMARK(BM_ClassifyOnly);
BENCHMARK(BM_FindMarkerBaseline);
BENCHMARK(BM_MarkersOnlyVerdictBaseline);
BENCHMARK(BM_ClassifyPageWithoutMarkers);
BENCHMARK(BM_BareCurlGet)->UseRealTime();
BENCHMARK(BM_WebAccessGet)->UseRealTime();
BENCHMARK(BM_FetchEndlessAnswerPeakMemory)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
