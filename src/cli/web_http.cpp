#include "cli/web_http.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvane {
namespace {

// A request that is all there already, and a response that is kept.
class HeldStream : public httplib::Stream {
 public:
  HeldStream(const std::string& in, const std::string& peer, int peerPort, std::string& out)
      : m_in(in), m_peer(peer), m_peerPort(peerPort), m_out(out) {}

  bool is_readable() const override { return m_at < m_in.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, m_in.size() - m_at);
    std::memcpy(ptr, m_in.data() + m_at, n);
    m_at += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    m_out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = m_peer;
    port = m_peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const std::string& m_in;
  std::size_t m_at = 0;
  std::string m_peer;
  int m_peerPort;
  std::string& m_out;
};

// Where a handler of the answer this worker is making leaves a shared body (shareContent).
thread_local std::shared_ptr<const std::string>* t_sharedBody = nullptr;

}  // namespace

WebHttp::WebHttp(AnswerFields everyAnswer) : m_everyAnswer(std::move(everyAnswer)) {
  m_everyAnswer.emplace_back("Accept-Ranges", "none");
  // The library starts every response with these, its own errors included.
  set_default_headers(httplib::Headers(m_everyAnswer.begin(), m_everyAnswer.end()));
  // What the Keep-Alive header tells clients (the connection layer keeps to the same).
  const WebLimits limits;
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.requestTimeout).count());
  set_keep_alive_max_count(static_cast<std::size_t>(limits.requestsPerConnection));
}

WebReply WebHttp::answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter) {
  WebReply a;
  HeldStream stream(head, peer, peerPort, a.bytes);
  bool clientCloses = false;
  std::shared_ptr<const std::string> shared;
  t_sharedBody = &shared;
  const bool ok = process_request(stream, closeAfter, clientCloses, nullptr);
  t_sharedBody = nullptr;
  // The library wrote the head (with the body's length); the body follows it from where it is kept.
  if (shared && a.bytes.ends_with("\r\n\r\n") && !head.starts_with("HEAD ")) a.body = std::move(shared);
  // After a request that could not be read, what follows on the connection cannot be trusted either.
  const bool unreadable = a.bytes.starts_with("HTTP/1.1 400 ") || a.bytes.starts_with("HTTP/1.1 414 ");
  a.close = !ok || closeAfter || clientCloses || unreadable;
  return a;
}

void WebHttp::shareContent(httplib::Response& res, std::shared_ptr<const std::string> content, const char* type) {
  res.set_header("Content-Type", type);
  if (!t_sharedBody) {
    res.body = *content;
    return;
  }
  // An empty body with its length given: the library writes the head alone.
  res.set_header("Content-Length", std::to_string(content->size()));
  *t_sharedBody = std::move(content);
}

std::string WebHttp::refusal(int status, const std::string& text) const {
  const char* reason = "Internal Server Error";
  switch (status) {
    case 400:
      reason = "Bad Request";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    default:
      status = 500;
      break;
  }
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n";
  for (const auto& [name, value] : m_everyAnswer) bytes += name + ": " + value + "\r\n";
  if (status == 503) bytes += "Retry-After: 5\r\n";
  return bytes + "\r\n" + text;
}

}  // namespace quorvane
