#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace quorvane::testing {

// A raw HTTP server on 127.0.0.1 that keeps every request exactly as it came
// on the wire (line order, letter case, body) and answers what the test says.
// Connections are served one after the other.
class CaptureServer {
 public:
  // Given the raw request, the raw answer. An empty answer holds the connection
  // open without a word until the server stops (a site that never answers).
  using Responder = std::function<std::string(const std::string& request)>;

  static std::string answer(std::string_view body, std::string_view headers = "", int status = 200) {
    std::string a = "HTTP/1.1 " + std::to_string(status) +
                    (status < 300   ? " OK"
                     : status < 400 ? " Found"
                                    : " Error") +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    a += headers;
    a += "\r\n";
    a += body;
    return a;
  }

  explicit CaptureServer(Responder responder = [](const std::string&) { return answer("ok"); })
      : m_responder(std::move(responder)) {
    m_thread = std::thread([this] { serve(); });
  }

  ~CaptureServer() {
    m_stop = true;
    m_thread.join();
  }

  int port() const { return m_listener.port(); }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(m_listener.port()) + std::string(path);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  int connections() const { return m_connections.load(); }

  // The header lines of a raw request, request line first, without line ends.
  static std::vector<std::string> lines(const std::string& request) {
    std::vector<std::string> out;
    std::string_view rest(request);
    for (;;) {
      const std::size_t eol = rest.find("\r\n");
      if (eol == std::string_view::npos || eol == 0) break;
      out.emplace_back(rest.substr(0, eol));
      rest.remove_prefix(eol + 2);
    }
    return out;
  }
  static std::string body(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
  }

 private:
  bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (!m_stop) {
      if (!readable(m_listener.fd(), 20)) continue;
      const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_connections++;
      const std::string request = readRequest(fd);
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
      }
      const std::string reply = m_responder(request);
      if (reply.empty()) {
        while (!m_stop) readable(m_listener.fd(), 20);
      } else {
        for (std::size_t sent = 0; sent < reply.size();) {
          const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // Head and body as they came; whatever arrived when the peer goes quiet
  // (a TLS greeting never ends in a blank line).
  std::string readRequest(int fd) {
    std::string data;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (data.size() < want && readable(fd, 1000)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = data.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        want = end + 4 + contentLength(data.substr(0, end + 2));
      }
    }
    return data;
  }

  static std::size_t contentLength(std::string head) {
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  Responder m_responder;
  LoopbackListener m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

}  // namespace quorvane::testing
