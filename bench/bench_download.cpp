// A 256 MB download from a loopback server through Update_DownloadFile,
// against `curl -o` of the same file from the same server (the baseline), and
// the engine's peak memory measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "update/download_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileSize = 256LL * 1024 * 1024;
constexpr std::size_t kBlock = 1024 * 1024;

// Serves the same 256 MB answer to every connection, one at a time.
class LoopbackFileServer {
 public:
  LoopbackFileServer() : m_block(kBlock) {
    for (std::size_t i = 0; i < m_block.size(); ++i) m_block[i] = static_cast<char>(i * 31 % 251);
    m_thread = std::thread([this] { run(); });
  }
  ~LoopbackFileServer() {
    m_stop = true;
    m_thread.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()) + "/zujian/m_update.zip"; }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_listener.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    }
  }

  void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileSize) + "\r\n\r\n";
    bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (std::int64_t sent = 0; ok && sent < kFileSize; sent += kBlock) {
      std::size_t at = 0;
      while (ok && at < kBlock) {
        const ssize_t n = ::send(fd, m_block.data() + at, kBlock - at, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
      }
    }
    // The engine keeps the connection alive: wait for the client to close.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }

  std::vector<char> m_block;
  quorvane::testing::LoopbackListener m_listener{8};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

LoopbackFileServer& server() {
  static LoopbackFileServer s;
  return s;
}

fs::path workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

int runProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
    if (output) output->append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Update_DownloadFile(benchmark::State& state) {
  const std::string url = server().url();
  const fs::path target = workFolder() / "engine.zip";
  for (auto _ : state) {
    fs::remove(target);
    std::atomic<std::int32_t> total{0}, done{0};
    if (quorvane::Update_DownloadFile(url, target.string(), total, done, 20480) != quorvane::DownloadResult::Complete ||
        static_cast<std::int64_t>(fs::file_size(target)) != kFileSize) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Baseline: curl writing the same answer to a file.
void BM_CurlBaseline(benchmark::State& state) {
  const std::string url = server().url();
  const fs::path target = workFolder() / "curl.zip";
  for (auto _ : state) {
    fs::remove(target);
    if (runProgram({"curl", "-s", "-o", target.string(), url}) != 0 ||
        static_cast<std::int64_t>(fs::file_size(target)) != kFileSize) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

long highWaterKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// In a child of its own: the peak resident size before the download (the
// empty process) and after it.
int downloadChild(const char* url, const char* target) {
  const long before = highWaterKb();
  std::atomic<std::int32_t> total{0}, done{0};
  const auto result = quorvane::Update_DownloadFile(url, target, total, done, 20480);
  const long after = highWaterKb();
  std::printf("%d %ld %ld\n", static_cast<int>(result), before, after);
  return 0;
}

void BM_EnginePeakMemory(benchmark::State& state) {
  const std::string url = server().url();
  const fs::path target = workFolder() / "child.zip";
  long before = 0, after = 0;
  for (auto _ : state) {
    fs::remove(target);
    std::string output;
    runProgram({fs::read_symlink("/proc/self/exe").string(), "--download-child", url, target.string()}, &output);
    int result = -1;
    if (std::sscanf(output.c_str(), "%d %ld %ld", &result, &before, &after) != 3 || result != 0) {
      state.SkipWithError("child download failed");
      break;
    }
  }
  state.counters["empty_process_kB"] = static_cast<double>(before);
  state.counters["peak_kB"] = static_cast<double>(after);
  state.counters["beyond_empty_kB"] = static_cast<double>(after - before);
}

}  // namespace

BENCHMARK(BM_Update_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EnginePeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--download-child") == 0) return downloadChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(workFolder());
  return 0;
}
