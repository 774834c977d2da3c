#pragma once
// What the web view's tests ask of a server: one request with libcurl, its
// status, headers and body; a raw socket for what no well-behaved client sends.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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

// One answer as it came over a connection.
struct RawAnswer {
  int status = 0;                                  // 0: no answer
  std::multimap<std::string, std::string> fields;  // names in lower case
  std::string body;
  std::size_t bytes = 0;   // all of it, head and body
  bool hasLength = false;  // it said its Content-Length
  std::string field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  }
};

// A TCP connection to 127.0.0.1:port that sends what a test says, as slowly as it says.
// receiveBuffer: a small one makes a client that does not read hold back the server's answer.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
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
    std::string all;
    m_pending.swap(all);
    while (receive(all, timeoutMs)) {
    }
    return all;
  }
  // Whether something came to read within the time, leaving it unread.
  bool answerWaiting(int timeoutMs = 5000) {
    pollfd p{m_fd, POLLIN, 0};
    return !m_pending.empty() || ::poll(&p, 1, timeoutMs) == 1;
  }
  // Whether the server ended the connection (all it sent read and dropped) within the time.
  bool endedByServer(int timeoutMs = 5000) {
    std::string dropped;
    while (receive(dropped, timeoutMs)) dropped.clear();
    return m_ended;
  }
  // The next answer: its head, then the body its Content-Length gives (none
  // for HEAD), or all until the server closes when it gives none. What came
  // behind it is kept for the next call.
  RawAnswer readAnswer(bool head = false, int timeoutMs = 5000) {
    RawAnswer a;
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(m_pending, timeoutMs)) return a;
    }
    const std::string top = m_pending.substr(0, end + 2);
    if (top.starts_with("HTTP/1.1 ") && top.size() > 12) a.status = std::atoi(top.substr(9, 3).c_str());
    for (std::size_t from = top.find("\r\n") + 2; from < top.size();) {
      const std::size_t to = top.find("\r\n", from);
      const std::string line = top.substr(from, to - from);
      from = to + 2;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      a.fields.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    m_pending.erase(0, end + 4);
    a.hasLength = a.fields.count("content-length") > 0;
    if (a.hasLength) {
      const std::size_t length = head ? 0 : std::stoul(a.field("content-length"));
      while (m_pending.size() < length && receive(m_pending, timeoutMs)) {
      }
      a.body = m_pending.substr(0, length);
      m_pending.erase(0, a.body.size());
    } else {
      while (receive(m_pending, timeoutMs)) {
      }
      a.body.swap(m_pending);
    }
    a.bytes = end + 4 + a.body.size();
    return a;
  }

 private:
  // Appends what comes next; false at the end or when nothing came within the time (0: nothing waiting now).
  bool receive(std::string& into, int timeoutMs) {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, timeoutMs > 0 ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      return true;
    }
    m_ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    return false;
  }

  int m_fd;
  bool m_connected = false;
  bool m_ended = false;
  std::string m_pending;
};

}  // namespace quorvane::testing
