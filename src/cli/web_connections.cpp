#include "cli/web_connections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/web_request.h"

namespace quorvane {

using Clock = std::chrono::steady_clock;

struct WebConnections::Connection {
  enum class Phase {
    Reading,   // waiting for a request's head
    Busy,      // a worker makes the answer
    Writing,   // the answer goes out
    Draining,  // refused: what the client still sends is read and dropped, so it sees the refusal
  };
  int fd = -1;
  std::uint64_t id = 0;
  SSL* ssl = nullptr;
  bool handshaken = false;
  Phase phase = Phase::Reading;
  std::string in;
  std::size_t scanned = 0;
  std::string out;
  std::size_t sent = 0;
  bool closeAfterWrite = false;
  Clock::time_point waitingSince;  // when the connection began to wait for a request
  Clock::time_point deadline;
  std::string peer;
  int peerPort = 0;
  int served = 0;
  bool peerEnded = false;  // the client sent all it will: the connection ends after the answer
  bool dead = false;       // closed: its descriptor and state go at the end of the loop's round
  std::uint32_t watching = 0;
};

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kDrainFor = std::chrono::seconds(2);

std::string peerText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

}  // namespace

WebConnections::WebConnections(WebLimits limits, WebResponder& responder, SSL_CTX* tls)
    : m_limits(limits), m_responder(responder), m_tls(tls) {}

WebConnections::~WebConnections() {
  stop();
  if (m_listen >= 0) ::close(m_listen);
}

bool WebConnections::listen(const std::string& address, int port, std::string* problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); e != 0) {
    if (problem) *problem = gai_strerror(e);
    return false;
  }
  int lastError = 0;
  for (addrinfo* a = found; a && m_listen < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_family == AF_INET6) {
      const int v6only = 0;  // "::" takes IPv4 clients too
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      lastError = errno;
      ::close(fd);
      continue;
    }
    m_listen = fd;
  }
  freeaddrinfo(found);
  if (m_listen < 0) {
    if (problem) *problem = std::strerror(lastError);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &length);
  peerText(bound, m_port);
  return true;
}

void WebConnections::start() {
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = m_listen;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &e);
  e.data.fd = m_wake;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &e);
  for (int i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this] { work(); });
  m_thread = std::thread([this] { loop(); });
}

void WebConnections::stop() {
  if (!m_thread.joinable()) return;
  m_stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(m_wake, &one, sizeof one);
  m_thread.join();
  {
    std::lock_guard lock(m_jobsMutex);
    m_workersStop = true;
    m_jobs.clear();
  }
  m_jobsReady.notify_all();
  for (std::thread& t : m_workers) t.join();
  m_workers.clear();
  for (auto& [fd, c] : m_connections) close(*c);
  bury();
  ::close(m_epoll);
  ::close(m_wake);
  m_epoll = m_wake = -1;
}

void WebConnections::loop() {
  std::vector<epoll_event> events(256);
  auto nextSweep = Clock::now();
  while (!m_stopping) {
    const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 200);
    for (int i = 0; i < n && !m_stopping; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_listen) {
        acceptAll();
      } else if (fd == m_wake) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(m_wake, &count, sizeof count);
        takeDone();
      } else if (const auto found = m_connections.find(fd); found != m_connections.end() && !found->second->dead) {
        onEvent(*found->second, events[i].events);
      }
    }
    bury();
    const auto now = Clock::now();
    if (m_acceptPaused && now >= m_acceptAgain) {
      m_acceptPaused = false;
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = m_listen;
      epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &e);
    }
    if (now >= nextSweep) {
      expire();
      bury();
      nextSweep = now + std::chrono::milliseconds(200);
    }
  }
}

void WebConnections::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_jobsMutex);
      m_jobsReady.wait(lock, [this] { return m_workersStop || !m_jobs.empty(); });
      if (m_workersStop) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    WebReply answer;
    try {
      answer = m_responder.answer(job.head, job.peer, job.peerPort, job.closeAfter);
    } catch (const std::exception&) {
      answer = {m_responder.refusal(500), true};
    }
    {
      std::lock_guard lock(m_doneMutex);
      m_done.push_back({job.fd, job.id, std::move(answer)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(m_wake, &one, sizeof one);
  }
}

void WebConnections::acceptAll() {
  bury();
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && !evictOldestWaiting()) {
        // Nothing to let go of: stop taking connections for a moment rather than spin.
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
        m_acceptPaused = true;
        m_acceptAgain = Clock::now() + std::chrono::milliseconds(100);
        return;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        bury();  // the evicted one's descriptor is free now
        continue;
      }
      return;  // EAGAIN: all taken
    }
    if (m_open.load() >= m_limits.maxConnections && !evictOldestWaiting()) {
      ::close(fd);
      continue;
    }
    bury();  // an evicted descriptor is free again before this one is kept
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = m_nextId++;
    c->peer = peerText(address, c->peerPort);
    c->waitingSince = Clock::now();
    c->deadline = c->waitingSince + m_limits.requestTimeout;
    if (m_tls) {
      c->ssl = SSL_new(m_tls);
      if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
        if (c->ssl) SSL_free(c->ssl);
        ::close(fd);
        continue;
      }
      SSL_set_accept_state(c->ssl);
      SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    Connection& added = *c;
    m_connections.emplace(fd, std::move(c));
    ++m_open;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
    added.watching = EPOLLIN;
  }
}

void WebConnections::onEvent(Connection& c, std::uint32_t events) {
  switch (c.phase) {
    case Connection::Phase::Reading:
      readHead(c);
      break;
    case Connection::Phase::Writing:
      writeOut(c);
      break;
    case Connection::Phase::Draining:
      drain(c);
      break;
    case Connection::Phase::Busy:
      // Only a hang-up or an error can come now: the answer has nowhere to go.
      if (events & (EPOLLHUP | EPOLLERR)) close(c);
      break;
  }
}

void WebConnections::readHead(Connection& c) {
  if (c.ssl && !c.handshaken) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl);
    if (r != 1) {
      const int e = SSL_get_error(c.ssl, r);
      if (e == SSL_ERROR_WANT_READ) return watch(c, EPOLLIN);
      if (e == SSL_ERROR_WANT_WRITE) return watch(c, EPOLLOUT);
      return close(c);
    }
    c.handshaken = true;
  }
  char buffer[kReadChunk];
  bool ended = false;  // the client sent all it will send (it may still read)
  while (c.in.size() < m_limits.maxHeadBytes + 1) {
    ssize_t n;
    if (c.ssl) {
      ERR_clear_error();
      const int r = SSL_read(c.ssl, buffer, sizeof buffer);
      if (r <= 0) {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
          watch(c, EPOLLIN);
          break;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
          watch(c, EPOLLOUT);
          break;
        }
        ended = true;
        break;
      }
      n = r;
    } else {
      n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, EPOLLIN);
        break;
      }
      if (n <= 0) {
        ended = true;
        break;
      }
    }
    c.in.append(buffer, static_cast<std::size_t>(n));
  }
  if (ended) c.peerEnded = true;
  frame(c);
  // Still no whole request, and none can come now.
  if (ended && !c.dead && c.phase == Connection::Phase::Reading) close(c);
}

void WebConnections::frame(Connection& c) {
  if (c.in.empty()) return;
  const FramedHead f = frameHead(c.in, m_limits.maxHeadBytes, c.scanned);
  c.scanned = f.scanned;
  switch (f.framing) {
    case HeadFraming::Incomplete:
      return;
    case HeadFraming::TooLarge:
      return refuse(c, 431);
    case HeadFraming::HasBody:
      return refuse(c, 413);
    case HeadFraming::Complete:
      return dispatch(c, f.headLength);
  }
}

void WebConnections::dispatch(Connection& c, std::size_t headLength) {
  Job job{c.fd, c.id, c.in.substr(0, headLength), c.peer, c.peerPort, false};
  c.in.erase(0, headLength);
  c.scanned = 0;
  ++c.served;
  // Near the cap, or after many requests, the connection makes room for others.
  job.closeAfter =
      c.peerEnded || c.served >= m_limits.requestsPerConnection || m_open.load() * 10 >= m_limits.maxConnections * 9;
  {
    std::lock_guard lock(m_jobsMutex);
    if (m_jobs.size() >= m_limits.queuedRequests) {
      job.fd = -1;
    } else {
      m_jobs.push_back(std::move(job));
    }
  }
  if (job.fd < 0) return refuse(c, 503);
  m_jobsReady.notify_one();
  c.phase = Connection::Phase::Busy;
  watch(c, 0);
}

void WebConnections::takeDone() {
  std::vector<Done> done;
  {
    std::lock_guard lock(m_doneMutex);
    done.swap(m_done);
  }
  for (Done& d : done) {
    const auto found = m_connections.find(d.fd);
    // The client went away meanwhile (and its descriptor may be another's by now).
    if (found == m_connections.end() || found->second->id != d.id || found->second->dead) continue;
    respond(*found->second, std::move(d.answer.bytes), d.answer.close);
  }
}

void WebConnections::respond(Connection& c, std::string bytes, bool close) {
  c.out = std::move(bytes);
  c.sent = 0;
  c.closeAfterWrite = close;
  c.phase = Connection::Phase::Writing;
  c.deadline = Clock::now() + m_limits.writeTimeout;
  writeOut(c);
}

void WebConnections::writeOut(Connection& c) {
  while (c.sent < c.out.size()) {
    const std::size_t left = c.out.size() - c.sent;
    if (c.ssl) {
      ERR_clear_error();
      const int r = SSL_write(c.ssl, c.out.data() + c.sent, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
      if (r <= 0) {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) return watch(c, EPOLLOUT);
        if (e == SSL_ERROR_WANT_READ) return watch(c, EPOLLIN);
        return close(c);
      }
      c.sent += static_cast<std::size_t>(r);
    } else {
      const ssize_t n = ::send(c.fd, c.out.data() + c.sent, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(c, EPOLLOUT);
      if (n <= 0) return close(c);
      c.sent += static_cast<std::size_t>(n);
    }
  }
  finished(c);
}

void WebConnections::finished(Connection& c) {
  std::string().swap(c.out);  // an idle connection keeps no answer
  c.sent = 0;
  if (c.closeAfterWrite) {
    // The client reads what was sent before it learns of the end.
    if (c.ssl) SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    c.deadline = Clock::now() + kDrainFor;
    std::string().swap(c.in);
    return watch(c, EPOLLIN);
  }
  c.phase = Connection::Phase::Reading;
  c.waitingSince = Clock::now();
  c.deadline = c.waitingSince + m_limits.requestTimeout;
  watch(c, EPOLLIN);
  frame(c);  // a request that came right behind the last one
}

void WebConnections::drain(Connection& c) {
  char buffer[kReadChunk];
  for (int round = 0; round < 16; ++round) {
    ssize_t n;
    if (c.ssl) {
      ERR_clear_error();
      n = SSL_read(c.ssl, buffer, sizeof buffer);
      if (n <= 0) {
        const int e = SSL_get_error(c.ssl, static_cast<int>(n));
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
        return close(c);
      }
    } else {
      n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) return close(c);
    }
  }
}

void WebConnections::refuse(Connection& c, int status) {
  std::string().swap(c.in);
  c.scanned = 0;
  respond(c, m_responder.refusal(status), true);
}

void WebConnections::watch(Connection& c, std::uint32_t events) {
  if (c.watching == events) return;
  epoll_event e{};
  e.events = events;
  e.data.fd = c.fd;
  epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &e);
  c.watching = events;
}

void WebConnections::close(Connection& c) {
  if (c.dead) return;
  c.dead = true;
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
  m_dead.push_back(c.fd);
  --m_open;
}

void WebConnections::bury() {
  for (int fd : m_dead) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) continue;
    if (found->second->ssl) SSL_free(found->second->ssl);
    ::close(fd);
    m_connections.erase(found);
  }
  m_dead.clear();
}

bool WebConnections::evictOldestWaiting() {
  Connection* oldest = nullptr;
  for (auto& [fd, c] : m_connections) {
    const bool waiting =
        !c->dead && (c->phase == Connection::Phase::Reading || c->phase == Connection::Phase::Draining);
    if (waiting && (!oldest || c->waitingSince < oldest->waitingSince)) oldest = c.get();
  }
  if (!oldest) return false;
  close(*oldest);
  return true;
}

void WebConnections::expire() {
  const auto now = Clock::now();
  std::vector<int> late;
  for (const auto& [fd, c] : m_connections) {
    if (!c->dead && c->phase != Connection::Phase::Busy && c->deadline <= now) late.push_back(fd);
  }
  for (int fd : late) {
    if (const auto found = m_connections.find(fd); found != m_connections.end()) close(*found->second);
  }
}

}  // namespace quorvane
