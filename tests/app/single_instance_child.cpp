// A second program start as the single-instance test needs it: claims the
// data folder given and ends with the claim as its exit code, or with "hold"
// prints the claim and keeps the folder until it is killed, or with
// "flood <n>" opens up to n connections to the first program's socket that
// never ask anything, prints how many it opened and keeps them until killed.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/single_instance.h"

namespace {

int flood(const std::string& socketPath, int count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  int opened = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (opened < count && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ++opened;  // kept open, idle
      continue;
    }
    ::close(fd);
    // A full backlog: the first program has not taken the last ones yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(errno == EAGAIN ? 1 : 20));
  }
  std::printf("%d\n", opened);
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 100;
  if (argc > 3 && std::string(argv[2]) == "flood") {
    return flood(quorvane::instanceSocketPath(argv[1]).string(), std::stoi(argv[3]));
  }
  quorvane::SingleInstance instance(argv[1]);
  const int claim = static_cast<int>(instance.claim());
  if (argc > 2 && std::string(argv[2]) == "hold") {
    std::printf("%d\n", claim);
    std::fflush(stdout);
    return app.exec();
  }
  return claim;
}
