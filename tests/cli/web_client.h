#pragma once
// What the web view's tests ask of a server: one request with libcurl, its
// status, headers and body; a raw socket for what no well-behaved client sends.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace quorvane::testing {

struct WebGot {
  long status = 0;  // 0: no answer
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct WebAsk {
  std::vector<std::string> headers;  // "Name: value"
  std::string method = "GET";
  std::string body;
  std::string fromAddress;  // the client's own address (127.0.0.2 ...); empty: any
  bool insecure = false;    // a self-signed certificate is taken
  long timeoutMs = 10'000;
};

inline WebAsk askWith(std::vector<std::string> headers) {
  WebAsk ask;
  ask.headers = std::move(headers);
  return ask;
}

inline size_t webBodyPart(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

inline size_t webHeaderLine(char* p, size_t s, size_t n, void* out) {
  const std::string line(p, s * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    static_cast<std::multimap<std::string, std::string>*>(out)->emplace(name, value);
  }
  return s * n;
}

inline WebGot webGet(const std::string& url, const WebAsk& ask = {}) {
  WebGot got;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& header : ask.headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ask.timeoutMs);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (ask.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ask.method.c_str());
  if (!ask.body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, ask.body.c_str());
  if (!ask.fromAddress.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, ask.fromAddress.c_str());
  if (ask.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &webBodyPart);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &webHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &got.headers);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &got.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return got;
}

// A TCP connection to 127.0.0.1:port that sends what a test says, as slowly as it says.
class RawClient {
 public:
  explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return m_connected; }
  bool send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes, or what came within the time.
  std::string readAll(int timeoutMs = 5000) {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  int m_fd;
  bool m_connected = false;
};

}  // namespace quorvane::testing
