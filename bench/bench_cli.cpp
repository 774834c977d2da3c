// The idle cost of `quorvane-cli monitor` between two passes, against the
// window program idling on the same machine in the same run: the share of a
// core each uses over twenty seconds, and its resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/captured_process.h"
#include "support/temp_folder.h"
#include "tools/standin_site/standin_site.h"

namespace {

using namespace std::chrono_literals;
using quorvane::testing::CapturedProcess;

constexpr auto kSampled = 20s;

// User and system time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void sampleIdle(benchmark::State& state, CapturedProcess& p) {
  const double before = cpuSeconds(p.pid());
  std::this_thread::sleep_for(kSampled);
  state.counters["core_percent"] =
      (cpuSeconds(p.pid()) - before) / std::chrono::duration<double>(kSampled).count() * 100;
  state.counters["resident_mb"] = residentMb(p.pid());
}

void BM_CliMonitorIdleBetweenPasses(benchmark::State& state) {
  quorvane::testing::TempFolder folder;
  quorvane::standin::StandinSite site;
  site.start(0);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"QUORVANE_TEST_SITE", site.baseUrl()},
      {"XDG_DATA_HOME", (folder.path() / "data").string()},
      {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
  std::ofstream(folder.file("titles.txt")) << "甲款\n乙款\n丙款\n";
  CapturedProcess(QUORVANE_CLI_PROBE, {"import", folder.file("titles.txt").string()}, env, folder.path()).wait(30s);
  for (auto _ : state) {
    CapturedProcess monitor(QUORVANE_CLI_PROBE, {"monitor"}, env, folder.path());
    // The pass is over once the countdown shows.
    while (monitor.out().find("距下次查询") == std::string::npos) std::this_thread::sleep_for(100ms);
    sampleIdle(state, monitor);
    monitor.signal(SIGTERM);
    monitor.wait(5s);
  }
}

void BM_WindowProgramIdleBaseline(benchmark::State& state) {
  quorvane::testing::TempFolder folder;
  const std::vector<std::pair<std::string, std::string>> env = {
      {"QT_QPA_PLATFORM", "offscreen"},
      {"XDG_DATA_HOME", (folder.path() / "data").string()},
      {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
  for (auto _ : state) {
    CapturedProcess window(QUORVANE_WINDOW_PROGRAM, {}, env, folder.path());
    std::this_thread::sleep_for(5s);  // its start-up reading is over
    sampleIdle(state, window);
    window.signal(SIGTERM);
    window.wait(5s);
  }
}

}  // namespace

BENCHMARK(BM_CliMonitorIdleBetweenPasses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WindowProgramIdleBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
