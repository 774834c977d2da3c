#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/web_board.h"
#include "cli/web_connections.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace quorvane {

class WebSite;

// Where the web view listens, as `--listen [ADDRESS:]PORT` gives it.
struct WebListen {
  std::string host = "127.0.0.1";
  int port = 0;
};
// "8080", "0.0.0.0:8080", "[::1]:8080", "nas.local:8080"; the problem in Chinese otherwise.
std::optional<WebListen> parseListen(std::string_view text, std::string* problem);
// Whether nobody else can reach the host: "localhost", or every address it
// stands for is a loopback one (127.0.0.0/8, also as 127.1 or as an IPv4
// address in IPv6, ::ffff:127.0.0.1; ::1).
bool isLoopbackHost(std::string_view host);
// The host as a link names it: this machine's address on the network when it
// listens on every address ("0.0.0.0", "::", "0"), a numeric address in its
// usual form (127.1 as 127.0.0.1, an IPv6 address in brackets), a name as given.
std::string linkHost(std::string_view host);

class WebTokenLog;

struct WebViewOptions {
  WebListen listen;
  std::string tlsCert, tlsKey;  // both or neither
  WebLimits limits;  // what a client may cost (the number of connections lowered to what the process may open)
  WebTokenLog* log = nullptr;  // told when the token file cannot be used
  bool tls() const { return !tlsCert.empty(); }
};

// The file in the data folder that keeps the address the web view listens on,
// so that `web token new` can print a link for the phone. A start that cannot
// listen removes it: a link to where nothing listens helps nobody.
inline constexpr const char* kWebAddressFileName = "web-address";
std::optional<std::string> readWebAddress(const std::filesystem::path& dataFolder);

// The web view of a running monitor: its board, its site and its sockets.
class WebView {
 public:
  WebView(WebViewOptions options, std::filesystem::path dataFolder, std::filesystem::path historyFile);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts serving on threads of its own. False with what to tell the owner
  // (a port that cannot be bound, a certificate that cannot be used).
  bool start(std::string* problem);
  void stop();

  WebBoard& board() { return m_board; }
  // "http://HOST:PORT" as a phone on the same network would open it.
  const std::string& address() const { return m_address; }
  int port() const;
  // Bytes of answers kept for clients that have not taken them yet.
  std::size_t heldBytes() const;
  bool plainBeyondLoopback() const { return !m_options.tls() && !isLoopbackHost(m_options.listen.host); }

 private:
  WebViewOptions m_options;
  std::filesystem::path m_dataFolder;
  std::filesystem::path m_historyFile;
  WebBoard m_board;
  SSL_CTX* m_tls = nullptr;
  std::unique_ptr<WebSite> m_site;
  std::unique_ptr<WebConnections> m_connections;
  std::string m_address;
};

}  // namespace quorvane
