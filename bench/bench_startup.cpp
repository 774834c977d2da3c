// Time from process start to the main window shown, against an empty Qt
// program that shows a bare widget, both as child processes.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace {

std::string probePath() { return std::string(QUORVANE_STARTUP_PROBE); }

void runChild(benchmark::State& state, bool baseline) {
  const std::string path = probePath();
  for (auto _ : state) {
    std::string arg = "--baseline";
    char* argv[] = {const_cast<char*>(path.c_str()), baseline ? arg.data() : nullptr, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the probe");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("probe failed");
  }
}

void BM_StartToMainWindowShown(benchmark::State& state) { runChild(state, false); }
void BM_EmptyQtProgramBaseline(benchmark::State& state) { runChild(state, true); }

}  // namespace

BENCHMARK(BM_StartToMainWindowShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_EmptyQtProgramBaseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK_MAIN();
