#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "query/cookie_store.h"
#include "query/inclusion_check.h"
#include "query/web_access.h"
#include "support/streaming_server.h"

namespace quorvane {
namespace {

using testing::StreamingServer;
using Connection = StreamingServer::Connection;

// Each row: a server that misbehaves, and what a fetch with a cap must make of it.
TEST(HostileServers, everyFetchEndsWithinItsCapAndSaysWhy) {
  constexpr std::size_t kCap = 1u << 20;
  const std::string block(64 * 1024, 'x');
  const struct Case {
    const char* name;
    StreamingServer::Answer answer;
    FetchFailure failure;
  } cases[] = {
      {"an announced length of 300 MB",
       [&](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n");
         while (c.send(block)) {
         }
       },
       FetchFailure::TooLarge},
      {"a chunked answer that never ends",
       [&](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         while (c.send("10000\r\n" + block + "\r\n")) {
         }
       },
       FetchFailure::TooLarge},
      {"an answer without length that never ends",
       [&](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         while (c.send(block)) {
         }
       },
       FetchFailure::TooLarge},
      {"header lines that never end",
       [&](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\n");
         while (c.send("X-Filler: " + std::string(1000, 'y') + "\r\n")) {
         }
       },
       FetchFailure::TooLarge},
      {"an error status with a body",
       [&](Connection& c) { c.send("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"); }, FetchFailure::HttpError},
      {"a connection closed before any answer", [&](Connection&) {}, FetchFailure::Unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingServer server(c.answer);
    WebRequest request;
    request.address = server.url("/page");
    request.maxBytes = kCap;
    const auto started = std::chrono::steady_clock::now();
    const WebAnswer answer = webFetch(request);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.failure, c.failure);
    EXPECT_LE(answer.body.size(), kCap);
    EXPECT_LE(answer.headers.size(), kHeaderBlockCap);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

// A site that sets many large cookies cannot make later requests fail: the
// store keeps browser-like bounds and the Cookie line stays a few kilobytes.
TEST(HostileServers, cookiesAreBoundedLikeABrowsersAre) {
  clearCookiesForTesting();
  int answers = 0;
  std::string lastCookieLine;
  StreamingServer server([&](Connection& c) {
    ++answers;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 0; i < 60; ++i) {
      head += "Set-Cookie: c" + std::to_string(answers) + "_" + std::to_string(i) + "=" + std::string(4000, 'v') +
              "; path=/\r\n";
    }
    head += "Set-Cookie: huge=" + std::string(9000, 'h') + "; path=/\r\n";
    c.send(head + "\r\nok");
  });
  for (int i = 0; i < 6; ++i) {
    WebRequest request;
    request.address = server.url("/");
    const WebAnswer answer = webFetch(request);
    EXPECT_TRUE(answer.ok) << "answer " << i;
  }
  const std::string line = processCookies().valueFor("127.0.0.1", "/", false);
  EXPECT_LE(line.size(), kCookieLineMaxBytes);
  EXPECT_EQ(line.find("huge="), std::string::npos) << "a cookie over 4 KB is refused";
  // 50 cookies a domain: only the last answer's newest are left to send.
  EXPECT_NE(line.find("c6_"), std::string::npos);
  for (const char* old : {"c1_", "c5_", "c6_9="}) EXPECT_EQ(line.find(old), std::string::npos) << old;
  clearCookiesForTesting();
}

// The verdict of a search that ran into a cap is a failed check, never indexed.
TEST(HostileServers, aSearchAnswerBeyondItsCapIsAFailedCheck) {
  const std::string count = std::string(CountStartMarker) + "36" + std::string(CountEndMarker);
  StreamingServer server([&](Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + count);
    const std::string block(64 * 1024, 'x');
    while (c.send(block)) {
    }
  });
  WebRequest request;
  request.address = server.url("/search");
  request.decoding = kDecodeUtf8;
  const SearchOutcome o = classifySearchAnswer(webFetch(request));
  EXPECT_EQ(o.verdict, Verdict::Failed);
  EXPECT_EQ(o.answer, AnswerClass::Unrecognised);
}

}  // namespace
}  // namespace quorvane
