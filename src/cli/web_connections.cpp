#include "cli/web_connections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/web_request.h"

namespace quorvane {

using Clock = std::chrono::steady_clock;

struct WebConnections::Connection {
  enum class Phase {
    Handshaking,  // TLS: waiting for the client's next handshake bytes
    Shaking,      // TLS: a step of the handshake runs on the TLS thread, which alone touches the session now
    Reading,      // waiting for a request's head
    Busy,         // a worker makes the answer
    Writing,      // the answer goes out
    Draining,     // refused: what the client still sends is read and dropped, so it sees the refusal
  };
  int fd = -1;
  std::uint64_t id = 0;
  SSL* ssl = nullptr;
  bool inHandshake = false;  // counted in m_handshakes
  Phase phase = Phase::Reading;
  std::string in;
  std::size_t scanned = 0;
  std::string out;
  std::shared_ptr<const std::string> body;  // sent after `out`
  std::size_t sent = 0;
  std::size_t held = 0;         // what m_held counts for this connection (its body apart)
  bool stalled = false;         // its socket took no more of the answer
  Clock::time_point lastTaken;  // when its client last took part of an answer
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

template <class T>
bool WebConnections::HandOver<T>::push(T item, std::size_t cap) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_items.size() >= cap) return false;
    m_items.push_back(std::move(item));
  }
  m_ready.notify_one();
  return true;
}

template <class T>
std::optional<T> WebConnections::HandOver<T>::take() {
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [this] { return m_stopped || !m_items.empty(); });
  if (m_stopped) return std::nullopt;
  T item = std::move(m_items.front());
  m_items.pop_front();
  return item;
}

template <class T>
void WebConnections::HandOver<T>::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_items.clear();
  }
  m_ready.notify_all();
}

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
  if (m_tls) m_tlsThread = std::thread([this] { shake(); });
  m_thread = std::thread([this] { loop(); });
}

void WebConnections::stop() {
  if (!m_thread.joinable()) return;
  m_stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(m_wake, &one, sizeof one);
  m_thread.join();
  m_jobs.stop();
  m_handshakeJobs.stop();
  for (std::thread& t : m_workers) t.join();
  m_workers.clear();
  if (m_tlsThread.joinable()) m_tlsThread.join();
  // No other thread holds a session now: every connection goes, those closed during a handshake's step too.
  for (auto& [fd, c] : m_connections) {
    if (c->phase == Connection::Phase::Shaking) c->phase = Connection::Phase::Handshaking;
    close(*c);
    m_dead.push_back(fd);
  }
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
  while (std::optional<Job> job = m_jobs.take()) {
    WebReply answer;
    try {
      answer = m_responder.answer(job->head, job->peer, job->peerPort, job->closeAfter);
    } catch (const std::exception&) {
      answer = {m_responder.refusal(500), true, nullptr};
    }
    finish({job->fd, job->id, Step::Answered, std::move(answer)});
  }
}

void WebConnections::shake() {
  while (std::optional<Handshake> h = m_handshakeJobs.take()) {
    ERR_clear_error();
    const int r = SSL_do_handshake(h->ssl);
    Step step = Step::Shaken;
    if (r != 1) {
      const int e = SSL_get_error(h->ssl, r);
      step = e == SSL_ERROR_WANT_READ ? Step::WantsRead : e == SSL_ERROR_WANT_WRITE ? Step::WantsWrite : Step::Failed;
    }
    ERR_clear_error();
    finish({h->fd, h->id, step, {}});
  }
}

void WebConnections::finish(Done done) {
  {
    std::lock_guard lock(m_doneMutex);
    m_done.push_back(std::move(done));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(m_wake, &one, sizeof one);
}

void WebConnections::acceptAll() {
  bury();
  for (;;) {
    if (m_tls && m_handshakes >= m_limits.handshakes) {
      // Every handshake slot taken: the one waiting longest for its client makes room, only for a client that is
      // there; with every one being worked on, the newcomer waits in the backlog for a step to end.
      pollfd waiting{m_listen, POLLIN, 0};
      if (::poll(&waiting, 1, 0) != 1) return;
      if (!evictOldest([](const Connection& c) { return c.phase == Connection::Phase::Handshaking; })) {
        return pauseAccepting(std::chrono::milliseconds(10));
      }
    }
    bury();  // an evicted descriptor is free again before another is taken
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && !evictOldestWaiting()) {
        // Nothing to let go of: stop taking connections for a moment rather than spin.
        return pauseAccepting(std::chrono::milliseconds(100));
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
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_limits.sendBuffer, sizeof m_limits.sendBuffer);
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
      c->phase = Connection::Phase::Handshaking;
      c->inHandshake = true;
      ++m_handshakes;
      c->deadline = c->waitingSince + std::min(m_limits.handshakeTimeout, m_limits.requestTimeout);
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

void WebConnections::pauseAccepting(std::chrono::milliseconds pause) {
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
  m_acceptPaused = true;
  m_acceptAgain = Clock::now() + pause;
}

void WebConnections::onEvent(Connection& c, std::uint32_t events) {
  switch (c.phase) {
    case Connection::Phase::Handshaking:
      // The step's work goes to the TLS thread; the session is its alone until the step is back.
      c.phase = Connection::Phase::Shaking;
      watch(c, 0);
      if (!m_handshakeJobs.push({c.fd, c.id, c.ssl}, static_cast<std::size_t>(m_limits.handshakes))) {
        c.phase = Connection::Phase::Handshaking;
        close(c);
      }
      break;
    case Connection::Phase::Shaking:
      if (events & (EPOLLHUP | EPOLLERR)) close(c);
      break;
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

void WebConnections::handshakeStep(Connection& c, Step step) {
  c.phase = Connection::Phase::Handshaking;
  if (c.dead) {
    // Closed while the TLS thread held the session: it is free to go now.
    endHandshake(c);
    m_dead.push_back(c.fd);
    return;
  }
  switch (step) {
    case Step::WantsRead:
      return watch(c, EPOLLIN);
    case Step::WantsWrite:
      return watch(c, EPOLLOUT);
    case Step::Shaken:
      endHandshake(c);
      c.phase = Connection::Phase::Reading;
      c.waitingSince = Clock::now();
      c.deadline = c.waitingSince + m_limits.requestTimeout;
      watch(c, EPOLLIN);
      return readHead(c);  // the request may have come with the handshake's last bytes
    case Step::Answered:
    case Step::Failed:
      return close(c);
  }
}

void WebConnections::endHandshake(Connection& c) {
  if (!c.inHandshake) return;
  c.inHandshake = false;
  --m_handshakes;
}

void WebConnections::readHead(Connection& c) {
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
    case HeadFraming::Complete: {
      CheckedHead checked = checkHead(std::string_view(c.in).substr(0, f.headLength));
      if (checked.refusal != 0) return refuse(c, checked.refusal);
      return dispatch(c, f.headLength, std::move(checked.head));
    }
  }
}

void WebConnections::dispatch(Connection& c, std::size_t headLength, std::string head) {
  Job job{c.fd, c.id, std::move(head), c.peer, c.peerPort, false};
  c.in.erase(0, headLength);
  c.scanned = 0;
  ++c.served;
  // Near the cap, or after many requests, the connection makes room for others.
  job.closeAfter =
      c.peerEnded || c.served >= m_limits.requestsPerConnection || m_open.load() * 10 >= m_limits.maxConnections * 9;
  if (!m_jobs.push(std::move(job), m_limits.queuedRequests)) return refuse(c, 503);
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
    if (found == m_connections.end() || found->second->id != d.id) continue;
    Connection& c = *found->second;
    if (d.step != Step::Answered) {
      handshakeStep(c, d.step);
    } else if (!c.dead) {
      deliver(c, std::move(d.answer));
    }
  }
}

void WebConnections::deliver(Connection& c, WebReply answer) {
  const std::size_t body = answer.body ? answer.body->size() : 0;
  // A shared body that other connections are sending already takes no more room.
  const std::size_t more = answer.bytes.size() + (answer.body && !m_heldBodies.count(answer.body.get()) ? body : 0);
  if (answer.bytes.size() + body > m_limits.heldPerConnection || !makeRoom(more)) return refuse(c, 503);
  respond(c, std::move(answer.bytes), answer.close, std::move(answer.body));
}

bool WebConnections::makeRoom(std::size_t bytes) {
  while (m_held + bytes > m_limits.heldInAll) {
    // The client that does not read: its socket is full and it has gone longest without taking anything.
    Connection* silent = nullptr;
    for (auto& [fd, c] : m_connections) {
      if (!c->dead && c->phase == Connection::Phase::Writing && c->stalled && c->held > 0 &&
          (!silent || c->lastTaken < silent->lastTaken)) {
        silent = c.get();
      }
    }
    if (!silent) return false;
    close(*silent);
  }
  return true;
}

void WebConnections::respond(Connection& c, std::string bytes, bool close, std::shared_ptr<const std::string> body) {
  release(c);
  c.out = std::move(bytes);
  c.body = std::move(body);
  c.sent = 0;
  c.held = c.out.size();
  m_held += c.held;
  if (c.body && ++m_heldBodies[c.body.get()] == 1) m_held += c.body->size();
  m_heldNow = m_held;
  c.stalled = false;
  c.lastTaken = Clock::now();
  c.closeAfterWrite = close;
  c.phase = Connection::Phase::Writing;
  c.deadline = c.lastTaken + m_limits.writeTimeout;
  writeOut(c);
}

void WebConnections::release(Connection& c) {
  m_held -= c.held;
  c.held = 0;
  if (c.body) {
    const auto shared = m_heldBodies.find(c.body.get());
    if (--shared->second == 0) {
      m_held -= c.body->size();
      m_heldBodies.erase(shared);
    }
    c.body.reset();
  }
  m_heldNow = m_held;
  std::string().swap(c.out);  // nothing is kept of an answer taken whole
  c.sent = 0;
}

void WebConnections::writeOut(Connection& c) {
  const std::size_t head = c.out.size();
  const std::size_t all = head + (c.body ? c.body->size() : 0);
  while (c.sent < all) {
    const bool inHead = c.sent < head;
    const char* from = inHead ? c.out.data() + c.sent : c.body->data() + (c.sent - head);
    const std::size_t left = (inHead ? head : all) - c.sent;
    if (c.ssl) {
      ERR_clear_error();
      const int r = SSL_write(c.ssl, from, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
      if (r <= 0) {
        const int e = SSL_get_error(c.ssl, r);
        c.stalled = e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ;
        if (e == SSL_ERROR_WANT_WRITE) return watch(c, EPOLLOUT);
        if (e == SSL_ERROR_WANT_READ) return watch(c, EPOLLIN);
        return close(c);
      }
      c.sent += static_cast<std::size_t>(r);
    } else {
      // The head and the body in one call, so the head never leaves as a segment of its own.
      iovec parts[2] = {{const_cast<char*>(from), left}, {}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 1;
      if (inHead && c.body) {
        parts[1] = {const_cast<char*>(c.body->data()), c.body->size()};
        message.msg_iovlen = 2;
      }
      const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.stalled = true;
        return watch(c, EPOLLOUT);
      }
      if (n <= 0) return close(c);
      c.sent += static_cast<std::size_t>(n);
    }
    c.stalled = false;
    c.lastTaken = Clock::now();
  }
  finished(c);
}

void WebConnections::finished(Connection& c) {
  release(c);  // an idle connection keeps no answer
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
  release(c);
  --m_open;
  // While the TLS thread holds its session, the connection is freed when the step comes back.
  if (c.phase == Connection::Phase::Shaking) return;
  endHandshake(c);
  m_dead.push_back(c.fd);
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

template <class Which>
bool WebConnections::evictOldest(Which which) {
  Connection* oldest = nullptr;
  for (auto& [fd, c] : m_connections) {
    if (!c->dead && which(*c) && (!oldest || c->waitingSince < oldest->waitingSince)) oldest = c.get();
  }
  if (!oldest) return false;
  close(*oldest);
  return true;
}

bool WebConnections::evictOldestWaiting() {
  return evictOldest([](const Connection& c) {
    return c.phase == Connection::Phase::Reading || c.phase == Connection::Phase::Draining ||
           c.phase == Connection::Phase::Handshaking;
  });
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
