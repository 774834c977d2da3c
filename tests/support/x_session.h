#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvane::testing {

// Full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

// A child process this test started, stopped by its own id. It dies with the test.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // keepFd: a descriptor the child keeps open under the same number.
  bool start(const std::vector<std::string>& argv, int keepFd = -1);
  void stop();
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Xvfb on a display number the server picks itself (-displayfd), so tests
// running side by side never share a display.
class XServer {
 public:
  bool start();
  void stop() { m_server.stop(); }
  const std::string& display() const { return m_display; }

 private:
  ChildProcess m_server;
  std::string m_display;
};

// trayer as the tray host on the current DISPLAY.
class TrayHost {
 public:
  bool start();
  void stop() { m_trayer.stop(); }
  bool running() const { return m_trayer.running(); }

 private:
  ChildProcess m_trayer;
};

}  // namespace quorvane::testing
