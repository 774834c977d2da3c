/*
 * Starts the monitor's web view: parses the --listen option, resolves the host to tell loopback
 * from reachable addresses and to build a link, and sets up an optional TLS context.
 * WebView::start creates the TLS context, the WebSite over the token file and the history file,
 * and WebConnections with a connection limit fitted to the process's descriptor limit. Only once
 * listening succeeds does it write the link into the data folder's address file for other
 * commands. stop, also run by the destructor, stops the connections before the TLS context is
 * freed.
 */
#include "cli/web_view.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "cli/web_connections.h"
#include "cli/web_site.h"
#include "cli/web_tokens.h"
#include "core/plain_files.h"

namespace quorvane {
namespace {

// Enough descriptors for a thousand idle clients beside the monitor's own.
constexpr rlim_t kWantedDescriptors = 8192;
// Descriptors left for the monitor itself when the connection limit is fitted to the soft limit.
constexpr rlim_t kKeptForTheMonitor = 256;

// The whole text must be digits that fit 0..65535; "80x", "" and "70000" are refused. Port 0
// passes.
std::optional<int> portOf(std::string_view digits) {
  int port = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// The first address of this machine another device on the network could reach.
std::string reachableAddress() {
  // Takes the first IPv4 interface, in getifaddrs order, that is up and not loopback.
  ifaddrs* all = nullptr;
  std::string found;
  if (getifaddrs(&all) == 0) {
    for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
          !(a->ifa_flags & IFF_UP)) {
        continue;
      }
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      found = text;
    }
    freeifaddrs(all);
  }
  if (found.empty()) {
    char name[256] = {};
    // The size minus one keeps the last byte NUL even if the name is cut short. If gethostname
    // fails, "localhost" is used.
    found = gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
  }
  return found;
}

std::string sslProblem(const std::string& what) {
  // Takes the oldest queued OpenSSL error, then clears the queue so a later message does not pick
  // up stale errors.
  const unsigned long e = ERR_get_error();
  char text[256] = {};
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return what + (text[0] ? std::string("（") + text + "）" : std::string());
}

// The most connections this process can hold, raising its own soft limit when it may.
int connectionsAllowed(int wanted) {
  rlimit limit{};
  // Without a known limit the count is capped at 512.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::min(wanted, 512);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWantedDescriptors) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors : std::min(limit.rlim_max, kWantedDescriptors);
    // If raising fails, the old soft limit is used.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room =
      limit.rlim_cur > 2 * kKeptForTheMonitor ? limit.rlim_cur - kKeptForTheMonitor : limit.rlim_cur / 2;
  return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), room));
}

// Every address a host stands for where the view listens (as the listening socket resolves it).
std::vector<sockaddr_storage> addressesOf(std::string_view host, bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Service "0" with AI_NUMERICSERV never looks up a service name. numericOnly adds
  // AI_NUMERICHOST, so no name is resolved.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  std::vector<sockaddr_storage> addresses;
  // A host that does not resolve gives an empty list.
  if (getaddrinfo(std::string(host).c_str(), "0", &hints, &found) != 0) return addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
    addresses.push_back(s);
  }
  freeaddrinfo(found);
  return addresses;
}

// An IPv4 address, also when written in IPv6 (::ffff:a.b.c.d).
std::optional<in_addr> ipv4Of(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(s).sin_addr;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(s).sin6_addr;
  if (s.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
  in_addr v4{};
  // The IPv4 address is the last 4 of the mapped address's 16 bytes.
  std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
  return v4;
}

bool isLoopback(const sockaddr_storage& s) {
  if (const std::optional<in_addr> v4 = ipv4Of(s)) return (ntohl(v4->s_addr) >> 24) == 127;
  return s.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(s).sin6_addr);
}

bool isEverywhere(const sockaddr_storage& s) {
  if (const std::optional<in_addr> v4 = ipv4Of(s)) return v4->s_addr == htonl(INADDR_ANY);
  return s.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(s).sin6_addr);
}

}  // namespace

// Examples: "8080" keeps the default host 127.0.0.1. "[::1]:8080" gives host "::1". "::1:8080" is
// refused because the part before the last colon still has a colon. ":8080" and "[]:80" are
// refused for an empty host.
std::optional<WebListen> parseListen(std::string_view text, std::string* problem) {
  const auto fail = [problem](const std::string& why) -> std::optional<WebListen> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  const std::string usage = "--listen 的写法：端口（如 8080，只在本机）或 地址:端口（如 0.0.0.0:8080、[::]:8080）";
  WebListen listen;
  std::string_view port = text;
  if (text.empty()) return fail(usage);
  if (text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos || close == 1) return fail(usage);
    listen.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    listen.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (listen.host.empty() || listen.host.find(':') != std::string::npos) return fail(usage);
  }
  // Blanks, line breaks and '/' are refused in the host.
  if (listen.host.find_first_of(" \t\r\n/") != std::string::npos) return fail(usage);
  const std::optional<int> number = portOf(port);
  if (!number) return fail("端口要是 0 到 65535 之间的数字：" + std::string(port));
  listen.port = *number;
  return listen;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // Names are resolved too, and every address must be loopback; a host that resolves to nothing is
  // not loopback.
  const std::vector<sockaddr_storage> addresses = addressesOf(host, false);
  return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), isLoopback);
}

std::string linkHost(std::string_view host) {
  // Only numeric hosts are rewritten; a name resolves to nothing here and is kept as given.
  const std::vector<sockaddr_storage> numeric = addressesOf(host, true);
  if (numeric.empty()) return std::string(host);  // a name
  const sockaddr_storage& a = numeric.front();
  if (isEverywhere(a)) return reachableAddress();
  char text[INET6_ADDRSTRLEN] = {};
  // An IPv4-mapped IPv6 address stays in IPv6 form in brackets.
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]";
}

std::optional<std::string> readWebAddress(const std::filesystem::path& dataFolder) {
  std::optional<std::string> text = readRegularFile(dataFolder / kWebAddressFileName, 1024, LinkRule::Refuse);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  // Anything but an http or https address is ignored.
  if (!text->starts_with("http://") && !text->starts_with("https://")) return std::nullopt;
  return text;
}

WebView::WebView(WebViewOptions options, std::filesystem::path dataFolder, std::filesystem::path historyFile)
    : m_options(std::move(options)), m_dataFolder(std::move(dataFolder)), m_historyFile(std::move(historyFile)) {}

// Serving stops before the TLS context that the connections were given is freed.
WebView::~WebView() {
  stop();
  if (m_tls) SSL_CTX_free(m_tls);
}

// -1 until listening has succeeded.
int WebView::port() const { return m_connections ? m_connections->port() : -1; }

std::size_t WebView::heldBytes() const { return m_connections ? m_connections->heldBytes() : 0; }

// The old address file is removed first, so a start that fails at any step leaves none behind. A
// TLS context created before a later failure stays in m_tls and is freed by the destructor.
bool WebView::start(std::string* problem) {
  std::error_code error;
  std::filesystem::remove(m_dataFolder / kWebAddressFileName, error);  // the last run's, until this one listens
  if (m_options.tls()) {
    m_tls = SSL_CTX_new(TLS_server_method());
    if (!m_tls) {
      if (problem) *problem = sslProblem("TLS 用不了");
      return false;
    }
    SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
    // A handshake's work runs on the TLS thread alone: none may start again inside a connection's reads.
    SSL_CTX_set_options(m_tls, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(m_tls, m_options.tlsCert.c_str()) != 1) {
      if (problem) *problem = sslProblem("证书文件用不了：" + m_options.tlsCert);
      return false;
    }
    if (SSL_CTX_use_PrivateKey_file(m_tls, m_options.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_tls) != 1) {
      if (problem) *problem = sslProblem("私钥文件用不了，或者和证书不配：" + m_options.tlsKey);
      return false;
    }
  }
  // Tells the site whether it is served plainly to hosts beyond loopback.
  WebSite::Settings settings{m_options.tls(), plainBeyondLoopback(), m_options.log};
  m_site = std::make_unique<WebSite>(m_board, m_dataFolder / kWebTokensFileName, m_historyFile, settings);
  WebLimits limits = m_options.limits;
  // The requested count is lowered to what the descriptor limit leaves room for.
  limits.maxConnections = connectionsAllowed(limits.maxConnections);
  m_connections = std::make_unique<WebConnections>(limits, *m_site, m_tls);
  std::string why;
  if (!m_connections->listen(m_options.listen.host, m_options.listen.port, &why)) {
    if (problem)
      *problem =
          "网页查看打不开 " + m_options.listen.host + ":" + std::to_string(m_options.listen.port) + "（" + why + "）";
    // After a failed listen, port() and heldBytes() go back to -1 and 0.
    m_connections.reset();
    return false;
  }
  m_connections->start();

  // Uses the port the connections report, not the one requested.
  m_address = std::string(m_options.tls() ? "https://" : "http://") + linkHost(m_options.listen.host) + ":" +
              std::to_string(port());
  replaceFileWhole(m_dataFolder / kWebAddressFileName, m_address + "\n", 0600);
  return true;
}

void WebView::stop() {
  // Does nothing when start never created the connections.
  if (m_connections) m_connections->stop();
}

}  // namespace quorvane
