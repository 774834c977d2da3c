#include "net/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace quorvane {
namespace {

thread_local std::int32_t t_lastError = 0;

SocketPlatformHooks& platformHooks() {
  static SocketPlatformHooks hooks;
  return hooks;
}

void setLastError(std::int32_t code) { t_lastError = code; }
void setLastErrorFromErrno() { t_lastError = wsaErrorFor(errno); }

#ifdef MSG_NOSIGNAL
constexpr int kNoSigPipe = MSG_NOSIGNAL;
#else
constexpr int kNoSigPipe = 0;
#endif

#ifdef SOCK_CLOEXEC
constexpr int kSocketCloexec = SOCK_CLOEXEC;
#else
constexpr int kSocketCloexec = 0;
#endif

// Where sends cannot carry MSG_NOSIGNAL the socket itself must not raise SIGPIPE.
void preparePeerSocket(int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
#ifndef SOCK_CLOEXEC
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
}

// Handle 0 means "no socket", so a socket the system numbers 0 (stdin was
// closed) is moved to another number.
int keepOffZero(int fd) {
  if (fd != 0) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// Waits up to the time-out for the one socket: 1 ready, 0 time-out, -1 error.
// poll rather than select: a descriptor above FD_SETSIZE must not overflow an fd_set.
int waitFor(int fd, short events, std::int32_t seconds) {
  using namespace std::chrono;
  const std::int32_t limited = std::clamp<std::int32_t>(seconds, 0, INT_MAX / 1000);
  const auto deadline = steady_clock::now() + std::chrono::seconds(limited);
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      return -1;
    }
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
    if (left <= 0) return 0;
  }
}

// Dotted IPv4 first; anything else is looked up as a name.
bool resolveHost(const std::string& host, in_addr& out) {
  const in_addr_t direct = ::inet_addr(host.c_str());
  if (direct != INADDR_NONE) {
    out.s_addr = direct;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

sockaddr_in makeAddress(in_addr address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  return sa;
}

std::string dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::int32_t timeoutOrDefault(std::optional<std::int32_t> seconds) {
  return seconds ? *seconds : SocketClient::kDefaultTimeoutSeconds;
}

}  // namespace

namespace {

// The Windows Sockets number for each errno that has one. EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP may be one value: the first row wins.
struct WsaError {
  int errnoValue;
  std::int32_t wsa;
};
constexpr WsaError kWsaErrors[] = {
    {0, 0},
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, 10035},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {ENOTSUP, 10045},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {EPIPE, 10058},  // writing after the connection is shut down
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};
constexpr std::int32_t kWsaSysCallFailure = 10107;  // no closer counterpart

}  // namespace

std::int32_t wsaErrorFor(int e) {
  for (const WsaError& w : kWsaErrors) {
    if (w.errnoValue == e) return w.wsa;
  }
  return kWsaSysCallFailure;
}

// --- SocketLibrary ---

void setSocketPlatformHooksForTesting(SocketPlatformHooks hooks) { platformHooks() = std::move(hooks); }

void SocketLibrary::Start() {
  const auto& startup = platformHooks().startup;
  m_result = startup ? startup() : 0;
  m_started = true;
}

SocketLibrary::~SocketLibrary() {
  if (!m_started || m_result != 0) return;
  const auto& cleanup = platformHooks().cleanup;
  if (cleanup) cleanup();
}

SocketLibrary& socketLibrary() {
  platformHooks();  // constructed first, so it outlives the library's clean-up at exit
  static SocketLibrary library;
  return library;
}

// --- SocketClient ---

SocketClient& socketClient() {
  static SocketClient client;
  return client;
}

SocketClient::~SocketClient() {
  if (holdsSocket()) ::close(m_handle);
}

bool SocketClient::Create(bool udp) {
  int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | kSocketCloexec, 0);
  if (fd >= 0) fd = keepOffZero(fd);
  if (fd < 0) {
    setLastErrorFromErrno();
    m_handle = -1;
    return false;
  }
  preparePeerSocket(fd);
  m_handle = fd;
  return true;
}

bool SocketClient::Bind(std::uint16_t port, const std::optional<std::string>& address) {
  in_addr local{};
  local.s_addr = htonl(INADDR_ANY);
  if (address && ::inet_aton(address->c_str(), &local) == 0) {
    setLastError(kWsaEinval);
    return false;
  }
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  const sockaddr_in sa = makeAddress(local, port);
  if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SocketClient::Connect(const std::string& host, std::uint16_t port) {
  in_addr remote{};
  if (!resolveHost(host, remote)) {
    setLastError(kWsaEinval);
    return false;
  }
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  const sockaddr_in sa = makeAddress(remote, port);
  if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  // A non-blocking socket (or an interrupted connect) goes on in the background:
  // what Windows reports as "would block", waited for up to a fixed 15 seconds.
  if (errno != EINPROGRESS && errno != EINTR && errno != EWOULDBLOCK) {
    setLastErrorFromErrno();
    return false;
  }
  setLastError(kWsaEwouldblock);
  if (waitFor(m_handle, POLLOUT, kDefaultTimeoutSeconds) <= 0) return false;
  // Writable also means "failed" here; the socket's own error tells which.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  if (error != 0) {
    setLastError(wsaErrorFor(error));
    return false;
  }
  return true;
}

void SocketClient::Close() {
  if (!holdsSocket()) return;
  ::close(m_handle);
  m_handle = 0;
}

bool SocketClient::Send(std::string_view data, std::optional<std::int32_t> timeoutSeconds) {
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  if (waitFor(m_handle, POLLOUT, timeoutOrDefault(timeoutSeconds)) == 0) return false;
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(m_handle, data.data() + sent, data.size() - sent, kNoSigPipe);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      if (n < 0) setLastErrorFromErrno();
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool SocketClient::Receive(std::string& data, std::optional<std::int32_t> timeoutSeconds, std::size_t most) {
  if (!holdsSocket()) {
    data.clear();
    setLastError(kWsaEnotsock);
    return false;
  }
  most = std::max<std::size_t>(most, 1);
  // The room of the last full read is reused as it is: bytes the read
  // overwrites are not cleared first.
  if (data.size() != most) data.resize(most);
  const auto read = [&](int flags) {
    ssize_t n;
    do {
      n = ::recv(m_handle, data.data(), most, flags);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  // What has already come is taken at once; a wait (a system call each) only
  // when nothing is there: a download in pieces makes half the calls.
  ssize_t n = read(MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (waitFor(m_handle, POLLIN, timeoutOrDefault(timeoutSeconds)) == 0) {
      data.clear();
      return false;
    }
    n = read(0);
  }
  if (n > 0) {
    data.resize(static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0) setLastErrorFromErrno();
  data.clear();
  return false;
}

bool SocketClient::Listen() {
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  if (::listen(m_handle, 5) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

int SocketClient::Handle(std::optional<int> newHandle) {
  if (newHandle) {
    Close();
    m_handle = *newHandle;
  }
  return m_handle;
}

bool SocketClient::Accept(SocketClient& client) {
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  int fd;
  do {
#if defined(__linux__) || defined(__FreeBSD__)
    fd = ::accept4(m_handle, nullptr, nullptr, SOCK_CLOEXEC);
#else
    fd = ::accept(m_handle, nullptr, nullptr);
#endif
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) fd = keepOffZero(fd);
  if (fd < 0) {
    setLastErrorFromErrno();
    return false;
  }
  preparePeerSocket(fd);
  client.Handle(fd);
  return true;
}

std::int32_t SocketClient::SendTo(std::string_view data, const std::string& host, std::uint16_t port) {
  in_addr remote{};
  if (!resolveHost(host, remote)) {
    setLastError(kWsaEinval);
    return 0;
  }
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return -1;
  }
  const sockaddr_in sa = makeAddress(remote, port);
  ssize_t n;
  do {
    n = ::sendto(m_handle, data.data(), data.size(), kNoSigPipe, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    setLastErrorFromErrno();
    return -1;
  }
  return static_cast<std::int32_t>(n);
}

std::string SocketClient::ReceiveFrom(std::string& address, std::uint16_t& port,
                                      std::optional<std::int32_t> timeoutSeconds) {
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    address.clear();
    port = 0;
    return {};
  }
  if (waitFor(m_handle, POLLIN, timeoutOrDefault(timeoutSeconds)) == 0) return {};
  std::string data(kReceiveSize, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(m_handle, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    setLastErrorFromErrno();
    address.clear();
    port = 0;
    return {};
  }
  address = dotted(from.sin_addr);
  port = ntohs(from.sin_port);
  data.resize(static_cast<std::size_t>(n));
  return data;
}

namespace {

template <typename Query>
bool socketAddress(int handle, bool holds, Query query, std::string& address, std::uint16_t& port) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (!holds) {
    setLastError(kWsaEnotsock);
  } else if (query(handle, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    setLastErrorFromErrno();
  } else {
    address = dotted(sa.sin_addr);
    port = ntohs(sa.sin_port);
    return true;
  }
  address.clear();
  port = 0;
  return false;
}

}  // namespace

bool SocketClient::LocalAddress(std::string& address, std::uint16_t& port) {
  return socketAddress(m_handle, holdsSocket(), ::getsockname, address, port);
}

bool SocketClient::PeerAddress(std::string& address, std::uint16_t& port) {
  return socketAddress(m_handle, holdsSocket(), ::getpeername, address, port);
}

bool SocketClient::EnableBroadcast() {
  if (!holdsSocket()) {
    setLastError(kWsaEnotsock);
    return false;
  }
  const int on = 1;
  if (::setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

std::int32_t SocketClient::LastError() { return t_lastError; }

}  // namespace quorvane
