#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace quorvane::testing {

// One step of an answer the server gives on purpose.
struct Step {
  enum Kind { Send, Pause, Cut, Silence } kind;
  std::string bytes;
  int ms = 0;
};

inline Step sendBytes(std::string bytes) { return {Step::Send, std::move(bytes)}; }
inline Step pause(int ms) { return {Step::Pause, {}, ms}; }
// Ends the answer: the server closes its side.
inline Step cut() { return {Step::Cut, {}}; }
// Ends the answer: the server sends nothing more and waits for the client to give up.
inline Step silence() { return {Step::Silence, {}}; }

// A one-thread HTTP server on 127.0.0.1 that answers the n-th connection with
// the n-th script and records every byte each client sent. An answer that ends
// without cut() or silence() expects the client to close by itself; a client
// still connected after kLingerMs gets trailing junk and is marked lingering.
class ScriptedHttpServer {
 public:
  static constexpr int kLingerMs = 2000;

  explicit ScriptedHttpServer(std::vector<std::vector<Step>> scripts) : m_scripts(std::move(scripts)) {
    m_thread = std::thread([this] { run(); });
  }

  ~ScriptedHttpServer() { stop(); }

  // Waits until every script has been played (or no client comes).
  void stop() {
    if (!m_thread.joinable()) return;
    m_stopping = true;
    m_thread.join();
  }

  std::uint16_t port() const { return m_listener.port(); }

  std::vector<std::string> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  bool clientLingered() const { return m_lingered; }

 private:
  void run() {
    for (const auto& script : m_scripts) {
      const int fd = acceptOne();
      if (fd < 0) return;
      play(fd, script);
      ::close(fd);
    }
  }

  int acceptOne() {
    for (;;) {
      pollfd p{m_listener.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (m_stopping) return -1;
    }
  }

  // Reads what the client sends; false at its end of stream or after waitMs.
  bool readMore(int fd, std::string& into, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void play(int fd, const std::vector<Step>& script) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request;
    bool open = true;
    while (open && request.find("\r\n\r\n") == std::string::npos) open = readMore(fd, request, 10000);

    bool ended = false;
    for (const Step& step : script) {
      if (!open) break;
      if (step.kind == Step::Send) {
        ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
      } else if (step.kind == Step::Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
      } else if (step.kind == Step::Cut) {
        ::shutdown(fd, SHUT_WR);
        ended = true;
      } else {
        ended = true;
      }
    }
    if (open && !ended && !readUntilClosed(fd, request, kLingerMs)) {
      m_lingered = true;
      ::send(fd, "JUNK", 4, MSG_NOSIGNAL);
    }
    // Everything the client still sends belongs to its request bytes.
    if (open) readUntilClosed(fd, request, 30000);
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
  }

  // True when the client closed within waitMs.
  bool readUntilClosed(int fd, std::string& into, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
      into.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::vector<std::vector<Step>> m_scripts;
  LoopbackListener m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_lingered{false};
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

}  // namespace quorvane::testing
