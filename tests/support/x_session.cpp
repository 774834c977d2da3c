#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorvane::testing {

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool ChildProcess::start(const std::vector<std::string>& argv, int keepFd) {
  stop();
  const std::string program = findProgram(argv.at(0));
  if (program.empty()) return false;
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed (Qt's threads may be running).
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, 0);
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);  // survive exec
    execv(program.c_str(), args.data());
    _exit(127);
  }
  m_pid = pid;
  return true;
}

void ChildProcess::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

bool XServer::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const bool started = m_server.start(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, fds[1]);
  close(fds[1]);
  std::string number;
  if (started) {
    // The server writes its display number and a newline once it accepts clients.
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    m_server.stop();
    return false;
  }
  m_display = ":" + number;
  return true;
}

bool TrayHost::start() {
  return m_trayer.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                         "--heighttype", "pixel", "--height", "24"});
}

}  // namespace quorvane::testing
