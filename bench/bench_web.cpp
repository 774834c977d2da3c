// The monitor's web view under load, in one run:
// - the 1,000-item list page and its JSON, 50 clients at once, median and p99
//   latency against a static file of the same size served by the same library
//   (cpp-httplib's own file serving, with its default pool and with a worker
//   per client) on the same machine;
// - `quorvane-cli monitor --listen` walking a pass while 200 requests a second
//   come in for a minute: the gaps between its searches against a pass without
//   load, and how much its resident memory grew;
// - hostile clients against the monitor: what a request with thousands of
//   ranges is answered, and the monitor's memory while 30 clients send it and
//   read nothing, against its memory before.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numeric>
#include <regex>
#include <thread>

#include "support/captured_process.h"
#include "support/wait_until.h"
#include "tests/cli/web_client.h"
#include "tests/cli/web_fixture.h"
#include "tools/standin_site/standin_site.h"

namespace {

using namespace std::chrono_literals;
using quorvane::testing::askWith;
using quorvane::testing::CapturedProcess;
using quorvane::testing::WebAsk;
using quorvane::testing::webGet;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
constexpr int kRequestsEach = 40;

struct Latencies {
  double p50 = 0, p99 = 0;
  // Requests on a connection already open: the stock library's small listen
  // backlog makes some of fifty connects wait a second for the SYN's retry.
  double p50Open = 0, p99Open = 0;
  std::size_t bytes = 0;
  int failed = 0;
};

// kClients threads, each with its own keep-alive connection, kRequestsEach requests.
Latencies underLoad(const std::string& url, const std::vector<std::string>& headers) {
  std::vector<std::vector<double>> perClient(kClients);
  std::atomic<int> failed{0};
  std::atomic<std::size_t> bytes{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      CURL* h = curl_easy_init();
      curl_slist* list = nullptr;
      for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
      std::string body;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &quorvane::testing::webBodyPart);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
      for (int i = 0; i < kRequestsEach; ++i) {
        body.clear();
        const auto start = Clock::now();
        long status = 0;
        if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        perClient[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (status != 200) ++failed;
        bytes = body.size();
      }
      curl_slist_free_all(list);
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : clients) t.join();
  std::vector<double> all, open;
  for (auto& v : perClient) {
    all.insert(all.end(), v.begin(), v.end());
    open.insert(open.end(), v.begin() + 1, v.end());
  }
  std::sort(all.begin(), all.end());
  std::sort(open.begin(), open.end());
  Latencies l;
  l.p50 = all[all.size() / 2];
  l.p99 = all[all.size() * 99 / 100];
  l.p50Open = open[open.size() / 2];
  l.p99Open = open[open.size() * 99 / 100];
  l.bytes = bytes;
  l.failed = failed;
  return l;
}

std::vector<std::string> thousandTitles() {
  std::vector<std::string> titles;
  for (int i = 0; i < 1000; ++i) titles.push_back("连衣裙 韩版 2013新款 修身 显瘦 第" + std::to_string(i) + "款");
  return titles;
}

// A stock cpp-httplib server serving one file from a folder, on its own thread
// pool: the library's default pool, or one worker per client (its default
// serves a keep-alive connection per worker, so the other clients wait).
struct StaticServer {
  StaticServer(const std::filesystem::path& folder, std::size_t workers) {
    if (workers > 0) server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // A client's connection stays open for all its requests, as the monitor's does (the
    // library's default closes it every fifth, and the reconnect is counted as open).
    server.set_keep_alive_max_count(kRequestsEach + 1);
    server.set_mount_point("/", folder.string());
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    quorvane::testing::waitUntil(
        [this] { return webGet("http://127.0.0.1:" + std::to_string(port) + "/").status != 0; });
  }
  ~StaticServer() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

void BM_ListUnder50Clients(benchmark::State& state) {
  quorvane::testing::ServedList served(thousandTitles());
  const std::vector<std::string> auth = {served.bearer()};
  for (auto _ : state) {
    const std::string page = webGet(served.url("/"), askWith({served.bearer()})).body;
    const std::string json = webGet(served.url("/api/v1/items"), askWith({served.bearer()})).body;
    std::ofstream(served.folder.file("page.html"), std::ios::binary) << page;
    std::ofstream(served.folder.file("items.json"), std::ios::binary) << json;
    StaticServer stock(served.folder.path(), 0), perClient(served.folder.path(), kClients);
    int failed = 0;
    // One document: ours against the same bytes from the stock pool and from a worker per client.
    const auto compare = [&](const std::string& name, const std::string& path, const std::string& file) {
      const Latencies ours = underLoad(served.url(path), auth);
      const Latencies stockFile = underLoad("http://127.0.0.1:" + std::to_string(stock.port) + file, {});
      const Latencies fileEach = underLoad("http://127.0.0.1:" + std::to_string(perClient.port) + file, {});
      failed += ours.failed + stockFile.failed + fileEach.failed;
      state.counters[name + "_kb"] = static_cast<double>(ours.bytes) / 1024;
      state.counters[name + "_p50_ms"] = ours.p50;
      state.counters[name + "_p99_ms"] = ours.p99;
      state.counters["static_" + name + "_p50_ms"] = stockFile.p50;
      state.counters["static_" + name + "_p99_ms"] = stockFile.p99;
      state.counters[name + "_p99_ratio"] = ours.p99 / stockFile.p99;
      state.counters["static_" + name + "_50w_p99_ms"] = fileEach.p99;
      state.counters[name + "_p99_ratio_50w"] = ours.p99 / fileEach.p99;
      state.counters[name + "_open_p50_ms"] = ours.p50Open;
      state.counters[name + "_open_p99_ms"] = ours.p99Open;
      state.counters["static_" + name + "_50w_open_p50_ms"] = fileEach.p50Open;
      state.counters["static_" + name + "_50w_open_p99_ms"] = fileEach.p99Open;
      state.counters[name + "_open_p99_ratio_50w"] = ours.p99Open / fileEach.p99Open;
    };
    compare("page", "/", "/page.html");
    compare("json", "/api/v1/items", "/items.json");
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_ListUnder50Clients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double residentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Pace {
  double meanGapMs = 0, maxGapMs = 0, minGapMs = 0;
  double rssBeforeMb = 0, rssAfterMb = 0;
  int requests = 0, failed = 0;
};

// `quorvane-cli monitor --listen` over `items` titles against the stand-in
// site, with a token made for it; ended when it goes.
struct RunningMonitor {
  explicit RunningMonitor(int items) {
    site.start(0);
    env = {{"QUORVANE_TEST_SITE", site.baseUrl()},
           {"XDG_DATA_HOME", (folder.path() / "data").string()},
           {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
           {"HOME", folder.path().string()}};
    {
      std::ofstream titles(folder.file("titles.txt"));
      for (int i = 0; i < items; ++i) titles << "宝贝 " << i << "\n";
    }
    const auto run = [&](std::vector<std::string> args) {
      CapturedProcess p(QUORVANE_WEB_PROBE, args, env, folder.path());
      p.wait(30s);
      return p.out();
    };
    run({"import", folder.file("titles.txt").string()});
    const std::string made = run({"web", "token", "new", "bench"});
    std::smatch found;
    std::regex_search(made, found, std::regex("qv_[A-Za-z0-9_-]+"));
    token = found.str();
    monitor = std::make_unique<CapturedProcess>(
        QUORVANE_WEB_PROBE, std::vector<std::string>{"monitor", "--listen", "127.0.0.1:0"}, env, folder.path());
    std::smatch address;
    std::string said;  // the match points into it
    quorvane::testing::waitUntil(
        [&] {
          said = monitor->out();
          return std::regex_search(said, address, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"));
        },
        20s);
    base = address.str();
    port = address.size() > 1 && address[1].matched ? std::stoi(address[1].str()) : 0;
  }
  ~RunningMonitor() {
    monitor->signal(SIGTERM);
    monitor->wait(10s);
  }
  std::string bearer() const { return "Authorization: Bearer " + token; }

  quorvane::testing::TempFolder folder;
  quorvane::standin::StandinSite site;
  std::vector<std::pair<std::string, std::string>> env;
  std::string token;
  std::unique_ptr<CapturedProcess> monitor;
  std::string base;
  int port = 0;
};

// One pass of `monitor --listen` over `items` titles; with load, 200 requests a second meanwhile.
Pace monitorPass(int items, bool load) {
  RunningMonitor running(items);
  const std::string& base = running.base;
  Pace pace;
  quorvane::standin::StandinSite& site = running.site;
  quorvane::testing::waitUntil([&] { return site.searchArrivals().size() >= 2; }, 20s);
  pace.rssBeforeMb = residentMb(running.monitor->pid());
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0}, failed{0};
  // 200 a second: four clients, each a request every 20 ms, over the pages, the API and the metrics.
  // The paths outlive the clients that read them.
  const std::vector<std::string> paths = {"/", "/api/v1/items", "/api/v1/summary", "/metrics", "/item/1"};
  std::vector<std::thread> loaders;
  if (load) {
    for (int c = 0; c < 4; ++c) {
      loaders.emplace_back([&, c] {
        auto next = Clock::now();
        for (int i = 0; !stop; ++i) {
          const auto got = webGet(base + paths[(i + c) % paths.size()], askWith({running.bearer()}));
          ++requests;
          if (got.status != 200) ++failed;
          next += 20ms;
          std::this_thread::sleep_until(next);
        }
      });
    }
  }
  quorvane::testing::waitUntil([&] { return site.searchArrivals().size() >= static_cast<std::size_t>(items); },
                               std::chrono::seconds(items * 3));
  stop = true;
  for (auto& t : loaders) t.join();
  pace.rssAfterMb = residentMb(running.monitor->pid());
  const auto arrivals = site.searchArrivals();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < arrivals.size() && i < static_cast<std::size_t>(items); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  if (!gaps.empty()) {
    pace.meanGapMs = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    pace.maxGapMs = *std::max_element(gaps.begin(), gaps.end());
    pace.minGapMs = *std::min_element(gaps.begin(), gaps.end());
  }
  pace.requests = requests;
  pace.failed = failed;
  return pace;
}

void BM_MonitorPaceUnder200RequestsASecond(benchmark::State& state) {
  for (auto _ : state) {
    const Pace quiet = monitorPass(21, false);
    const Pace loaded = monitorPass(61, true);
    state.counters["quiet_mean_gap_ms"] = quiet.meanGapMs;
    state.counters["loaded_mean_gap_ms"] = loaded.meanGapMs;
    state.counters["gap_difference_ms"] = loaded.meanGapMs - quiet.meanGapMs;
    state.counters["loaded_min_gap_ms"] = loaded.minGapMs;
    state.counters["loaded_max_gap_ms"] = loaded.maxGapMs;
    state.counters["requests"] = loaded.requests;
    state.counters["requests_failed"] = loaded.failed;
    state.counters["rss_growth_mb"] = loaded.rssAfterMb - loaded.rssBeforeMb;
    state.counters["rss_after_mb"] = loaded.rssAfterMb;
  }
}
BENCHMARK(BM_MonitorPaceUnder200RequestsASecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A request with thousands of overlapping ranges, the answers' size and the
// monitor's memory while 30 clients send it and read nothing.
std::string manyRanges() {
  std::string ranges = "Range: bytes=-";
  for (int i = 1; i < 4089; ++i) ranges += ",-";
  return ranges;
}

double peakResidentMb(pid_t pid, std::chrono::milliseconds over) {
  double peak = 0;
  for (const auto until = Clock::now() + over; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    peak = std::max(peak, residentMb(pid));
  }
  return peak;
}

void BM_HostileClients(benchmark::State& state) {
  for (auto _ : state) {
    RunningMonitor running(200);
    const pid_t pid = running.monitor->pid();
    quorvane::testing::waitUntil([&] { return webGet(running.base + "/healthz").status == 200; }, 20s);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n" + manyRanges() + "\r\n";
    {
      quorvane::testing::RawClient one(running.port);
      one.send(request + "Connection: close\r\n\r\n");
      const std::string answer = one.readAll(20'000);
      state.counters["range_answer_bytes"] = static_cast<double>(answer.size());
      state.counters["range_answer_status"] = answer.size() > 12 ? std::stod(answer.substr(9, 3)) : 0;
    }
    {
      quorvane::testing::RawClient head(running.port);
      head.send("HEAD /api/v1/items HTTP/1.1\r\nHost: x\r\n" + running.bearer() + "\r\n" + manyRanges() +
                "\r\nConnection: close\r\n\r\n");
      const std::string answer = head.readAll(20'000);
      const std::size_t at = answer.find("Content-Length: ");
      state.counters["range_head_content_length"] =
          at == std::string::npos ? -1 : std::stod(answer.substr(at + 16, answer.find('\r', at) - at - 16));
    }
    const double before = peakResidentMb(pid, 1s);
    std::vector<std::unique_ptr<quorvane::testing::RawClient>> silent;
    for (int i = 0; i < 30; ++i) {
      silent.push_back(std::make_unique<quorvane::testing::RawClient>(running.port));
      silent.back()->send(request + "\r\n");
    }
    const double during = peakResidentMb(pid, 5s);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_30_silent_clients_mb"] = during;
    state.counters["rss_ratio"] = during / before;
    state.counters["healthz_status_meanwhile"] = static_cast<double>(webGet(running.base + "/healthz").status);
  }
}
BENCHMARK(BM_HostileClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
