#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback_listener.h"

namespace quorvane::testing {

// A loopback server whose every connection is handed, after its request head,
// to a function that may write for as long as it likes: an answer that never
// ends, a drip, a flood. send() tells whether the client still listens.
class StreamingServer {
 public:
  class Connection {
   public:
    explicit Connection(int fd, const std::atomic<bool>& stop) : m_fd(fd), m_stop(stop) {}
    bool send(std::string_view bytes) {
      while (!bytes.empty()) {
        if (m_stop) return false;
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
    bool stopping() const { return m_stop; }

   private:
    int m_fd;
    const std::atomic<bool>& m_stop;
  };
  using Answer = std::function<void(Connection&)>;

  explicit StreamingServer(Answer answer) : m_answer(std::move(answer)) {
    m_thread = std::thread([this] { serve(); });
  }
  ~StreamingServer() {
    m_stop = true;
    m_thread.join();
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(m_listener.port()) + path;
  }

 private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_listener.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      Connection c(fd, m_stop);
      m_answer(c);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  Answer m_answer;
  LoopbackListener m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace quorvane::testing
