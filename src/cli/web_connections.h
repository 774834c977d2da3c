#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace quorvane {

// What a worker gives back for one request.
struct WebReply {
  std::string bytes;   // the whole response, head and body (or the head, when `body` is given)
  bool close = false;  // the connection ends after it
  // A body kept elsewhere (a page rendered once for every request), sent after `bytes` without a copy.
  std::shared_ptr<const std::string> body;
};

// What the connections ask of the site.
class WebResponder {
 public:
  virtual ~WebResponder() = default;
  // On a worker: the answer to one request whose head is whole (no body is ever taken).
  virtual WebReply answer(const std::string& head, const std::string& peer, int peerPort, bool closeAfter) = 0;
  // On the connection thread: a whole response refusing a request (413, 431,
  // 503) after which the connection ends. Cheap: it never waits.
  virtual std::string refusal(int status) = 0;
};

// The limits that keep a client from costing the monitor anything.
struct WebLimits {
  std::size_t maxHeadBytes = 16 * 1024;
  int maxConnections = 2048;  // lowered to what the process may open
  // A request's head must be in whole within this from the moment one is
  // awaited: an idle connection, or one that trickles, ends then.
  std::chrono::milliseconds requestTimeout{10'000};
  // A response must be taken whole within this.
  std::chrono::milliseconds writeTimeout{20'000};
  int workers = 4;
  std::size_t queuedRequests = 256;  // beyond: 503 at once
  int requestsPerConnection = 1000;
  // Answers are kept whole until their clients have taken them: one
  // connection's at most `heldPerConnection` bytes (a larger answer is refused
  // with 503) and all of them together at most `heldInAll`, a body shared by
  // several answers (WebReply::body) counted once. Room for a new
  // answer is made by dropping, among the clients whose sockets are full, the
  // one that has taken nothing for the longest; with no such client, the new
  // answer is refused with 503.
  std::size_t heldPerConnection = std::size_t{64} << 20;
  std::size_t heldInAll = std::size_t{256} << 20;
  // What the system keeps for one connection's unsent bytes (it doubles it):
  // without a bound it grows to megabytes for a client that does not read.
  int sendBuffer = 256 * 1024;
  // TLS handshakes run on a thread of their own, so their work never holds up
  // the connections that already speak: at most `handshakes` at once (the
  // oldest waiting for its client makes room for a new one; while every one is
  // being worked on, new clients wait in the backlog), each done within
  // `handshakeTimeout` of the connection.
  int handshakes = 64;
  std::chrono::milliseconds handshakeTimeout{5'000};
};

// The web view's sockets: one thread waits on every connection at once
// (epoll), reads each request's head whole within the limits, checks it
// (checkHead), speaks TLS when given a context (its handshakes on a thread of
// their own), and hands only complete, well-formed requests to a small pool of
// workers; their answers are written back by the same thread without ever
// blocking. So idle, slow, oversized or silent clients hold no worker and
// only a bounded share of memory, and the pool's size bounds the CPU the pages
// can take.
class WebConnections {
 public:
  WebConnections(WebLimits limits, WebResponder& responder, SSL_CTX* tls);
  ~WebConnections();
  WebConnections(const WebConnections&) = delete;
  WebConnections& operator=(const WebConnections&) = delete;

  // Binds and listens (port 0: any free one). False with the system's words.
  bool listen(const std::string& address, int port, std::string* problem);
  int port() const { return m_port; }
  void start();
  void stop();
  int openConnections() const { return m_open.load(); }
  // Bytes of answers kept for clients that have not taken them yet.
  std::size_t heldBytes() const { return m_heldNow.load(); }

 private:
  struct Connection;
  // Work handed to other threads, taken in order until stopped.
  template <class T>
  class HandOver {
   public:
    bool push(T item, std::size_t cap);
    std::optional<T> take();
    void stop();

   private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_stopped = false;
  };
  struct Job {
    int fd;
    std::uint64_t id;
    std::string head;
    std::string peer;
    int peerPort;
    bool closeAfter;
  };
  struct Handshake {
    int fd;
    std::uint64_t id;
    SSL* ssl;
  };
  enum class Step { Answered, Shaken, WantsRead, WantsWrite, Failed };
  struct Done {
    int fd;
    std::uint64_t id;
    Step step;
    WebReply answer;  // when answered
  };

  void loop();
  void work();
  void shake();
  void finish(Done done);
  void acceptAll();
  void pauseAccepting(std::chrono::milliseconds pause);
  void onEvent(Connection& c, std::uint32_t events);
  void readHead(Connection& c);
  void frame(Connection& c);
  void dispatch(Connection& c, std::size_t headLength, std::string head);
  void deliver(Connection& c, WebReply answer);
  bool makeRoom(std::size_t bytes);
  void respond(Connection& c, std::string bytes, bool close, std::shared_ptr<const std::string> body = nullptr);
  void writeOut(Connection& c);
  void drain(Connection& c);
  void finished(Connection& c);
  void release(Connection& c);
  void refuse(Connection& c, int status);
  void handshakeStep(Connection& c, Step step);
  void endHandshake(Connection& c);
  void watch(Connection& c, std::uint32_t events);
  void close(Connection& c);
  void bury();
  template <class Which>
  bool evictOldest(Which which);
  bool evictOldestWaiting();
  void expire();
  void takeDone();

  WebLimits m_limits;
  WebResponder& m_responder;
  SSL_CTX* m_tls;
  int m_listen = -1;
  int m_port = -1;
  int m_epoll = -1;
  int m_wake = -1;  // eventfd: answers are ready, or stop
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  std::vector<std::thread> m_workers;
  std::thread m_tlsThread;
  std::unordered_map<int, std::unique_ptr<Connection>> m_connections;  // by descriptor; the loop's thread only
  std::vector<int> m_dead;  // closed in this round of the loop, not yet freed
  std::uint64_t m_nextId = 1;
  std::atomic<int> m_open{0};
  bool m_acceptPaused = false;
  std::chrono::steady_clock::time_point m_acceptAgain;

  std::size_t m_held = 0;  // the loop's thread only; m_heldNow tells others
  std::atomic<std::size_t> m_heldNow{0};
  // Shared bodies being sent, by how many connections: each counts in m_held once.
  std::unordered_map<const std::string*, int> m_heldBodies;
  int m_handshakes = 0;  // begun and not ended; the loop's thread only

  HandOver<Job> m_jobs;
  HandOver<Handshake> m_handshakeJobs;
  std::mutex m_doneMutex;
  std::vector<Done> m_done;
};

}  // namespace quorvane
