#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "query/search_site.h"
#include "support/loopback_listener.h"

namespace quorvane::testing {

// A goods search on 127.0.0.1 that answers slowly, or holds every search it
// gets until it is let go and then answers them all at once. It keeps when
// each request's head reached it, as the kernel stamped its arrival (the wire,
// not this thread's wake-up), and how many connections it held open at most.
// One thread, one poll over every connection.
class StallingSite {
 public:
  using Stamp = std::chrono::nanoseconds;  // since the epoch, as the kernel stamps

  explicit StallingSite(std::chrono::milliseconds answerAfter) : m_answerAfter(answerAfter), m_listener(128) {
    const int on = 1;
    ::setsockopt(m_listener.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    m_thread = std::thread([this] { serve(); });
  }
  ~StallingSite() {
    m_stop = true;
    m_thread.join();
    for (const auto& [fd, c] : m_connections) ::close(fd);
  }
  StallingSite(const StallingSite&) = delete;
  StallingSite& operator=(const StallingSite&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }
  // From now on every search is held until let go.
  void stall() { m_stalled = true; }
  // Answers every search held, at once, and answers the next ones slowly again.
  void letGo() { m_stalled = false; }

  std::vector<Stamp> arrivals() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
  }
  int held() const { return m_held; }
  int mostOpenAtOnce() const { return m_mostOpen; }

 private:
  struct Connection {
    std::string head;
    std::chrono::steady_clock::time_point answerAt;
    bool waiting = false;  // its head is in; its answer is due or held
  };

  void serve() {
    while (!m_stop) {
      std::vector<pollfd> polls{{m_listener.fd(), POLLIN, 0}};
      for (const auto& [fd, c] : m_connections) {
        if (!c.waiting) polls.push_back({fd, POLLIN, 0});
      }
      ::poll(polls.data(), polls.size(), 5);
      if (polls[0].revents & POLLIN) accept();
      for (std::size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) read(polls[i].fd);
      }
      answerWhatIsDue();
    }
  }

  void accept() {
    const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    m_connections[fd] = Connection{};
    m_mostOpen = std::max(m_mostOpen.load(), static_cast<int>(m_connections.size()));
  }

  void read(int fd) {
    Connection& c = m_connections[fd];
    char buffer[4096];
    alignas(cmsghdr) char control[256];
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n <= 0) {
      ::close(fd);
      m_connections.erase(fd);
      return;
    }
    c.head.append(buffer, static_cast<std::size_t>(n));
    if (c.head.find("\r\n\r\n") == std::string::npos) return;
    Stamp arrived = std::chrono::system_clock::now().time_since_epoch();
    for (cmsghdr* m = CMSG_FIRSTHDR(&message); m; m = CMSG_NXTHDR(&message, m)) {
      if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SO_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(m), sizeof t);
        arrived = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
      }
    }
    {
      std::lock_guard lock(m_mutex);
      m_arrivals.push_back(arrived);
    }
    c.waiting = true;
    c.answerAt = std::chrono::steady_clock::now() + m_answerAfter;
  }

  void answerWhatIsDue() {
    const auto now = std::chrono::steady_clock::now();
    int held = 0;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      Connection& c = it->second;
      if (c.waiting && m_stalled) {
        ++held;
        c.answerAt = now;  // answered at once when let go
      }
      if (!c.waiting || m_stalled || c.answerAt > now) {
        ++it;
        continue;
      }
      const std::string body = "<html><body><a href=\"/search?" + std::string(CountStartMarker) + "36" +
                               std::string(CountEndMarker) + "</body></html>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      ::send(it->first, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(it->first);
      it = m_connections.erase(it);
    }
    m_held = held;
  }

  const std::chrono::milliseconds m_answerAfter;
  LoopbackListener m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_stalled{false};
  std::atomic<int> m_held{0};
  std::atomic<int> m_mostOpen{0};
  std::map<int, Connection> m_connections;  // the server's thread only
  mutable std::mutex m_mutex;
  std::vector<Stamp> m_arrivals;
  std::thread m_thread;
};

}  // namespace quorvane::testing
