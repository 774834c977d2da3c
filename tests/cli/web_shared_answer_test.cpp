// What the web view renders once for many requests (the list page, the list's
// JSON) goes to each connection by reference instead of a copy per request:
// every answer still carries the whole body its head announces, and a
// connection kept open reads one answer after another.
#include <gtest/gtest.h>

#include "cli/web_client.h"
#include "cli/web_fixture.h"

namespace quorvane {
namespace {

using testing::RawClient;
using testing::ServedList;
using testing::WebAsk;
using testing::webGet;

std::vector<std::string> titles(int n) {
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back("连衣裙 第" + std::to_string(i) + "款");
  return t;
}

// One answer off the front of `bytes`: its head and the body its Content-Length announces.
struct Answer {
  std::string head, body;
};
Answer takeAnswer(std::string& bytes, bool headOnly) {
  Answer a;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = bytes.substr(0, end + 4);
  const std::size_t at = a.head.find("Content-Length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
  const std::size_t bodyLength = headOnly ? 0 : std::min(length, bytes.size() - a.head.size());
  a.body = bytes.substr(a.head.size(), bodyLength);
  bytes.erase(0, a.head.size() + bodyLength);
  return a;
}

TEST(WebSharedAnswer, everyRequestGetsTheWholeBodyOnAConnectionKeptOpen) {
  ServedList served(titles(1000));
  ASSERT_TRUE(served.started) << served.startProblem;
  WebAsk ask;
  ask.headers = {served.bearer()};
  const std::string json = webGet(served.url("/api/v1/items"), ask).body;
  const std::string page = webGet(served.url("/"), ask).body;
  ASSERT_GT(json.size(), 100'000u);
  ASSERT_NE(page.find("</html>"), std::string::npos);

  RawClient client(served.view->port());
  ASSERT_TRUE(client.connected());
  const std::string auth = served.bearer() + "\r\n";
  ASSERT_TRUE(client.send("GET /api/v1/items HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n" +
                          "HEAD /api/v1/items HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n" +
                          "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n" +
                          "GET /api/v1/items HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + auth + "\r\n"));
  std::string bytes = client.readAll(10'000);
  const struct {
    const char* what;
    bool headOnly;
    const std::string& body;
  } expected[] = {{"the JSON", false, json},
                  {"its HEAD", true, std::string()},
                  {"the page", false, page},
                  {"the JSON again", false, json}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.what);
    const Answer a = takeAnswer(bytes, e.headOnly);
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
    const std::size_t announced = e.headOnly ? json.size() : e.body.size();
    EXPECT_NE(a.head.find("Content-Length: " + std::to_string(announced) + "\r\n"), std::string::npos)
        << "a HEAD announces the length a GET gets";
    EXPECT_EQ(a.body.size(), e.body.size());
    EXPECT_TRUE(a.body == e.body);
  }
  EXPECT_TRUE(bytes.empty()) << "nothing beyond the answers: " << bytes.substr(0, 200);
}

}  // namespace
}  // namespace quorvane
