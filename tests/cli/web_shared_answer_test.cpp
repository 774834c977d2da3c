// What the web view renders once for many requests (the list page, the list's
// JSON, the metrics) goes to each connection by reference instead of a copy
// per request: every answer still carries the whole body its head announces,
// a connection kept open reads one answer after another, and clients that
// read slowly share one copy of the list.
#include <gtest/gtest.h>

#include "cli/web_client.h"
#include "cli/web_fixture.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

using testing::RawAnswer;
using testing::RawClient;
using testing::ServedList;
using testing::WebAsk;
using testing::webGet;

std::vector<std::string> titles(int n) {
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back("连衣裙 韩版 2013新款 修身 显瘦 长袖 第" + std::to_string(i) + "款");
  return t;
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
                          "GET /api/v1/items HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n"));
  const struct {
    const char* what;
    bool head;
    const std::string& body;
  } expected[] = {
      {"the JSON", false, json}, {"its HEAD", true, json}, {"the page", false, page}, {"the JSON again", false, json}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.what);
    const RawAnswer a = client.readAnswer(e.head);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.field("content-length"), std::to_string(e.body.size())) << "a HEAD announces what a GET gets";
    EXPECT_TRUE(a.body == (e.head ? std::string() : e.body));
  }
  EXPECT_FALSE(client.answerWaiting(200)) << "nothing beyond the answers";
}

// Clients that do not read keep the list they were answered until they do;
// answered the same list, they keep one copy of it between them, so none is
// dropped for room a copy of its own would have taken.
TEST(WebSharedAnswer, clientsThatReadSlowlyShareOneCopyOfTheList) {
  ServedList measure(titles(4000));
  ASSERT_TRUE(measure.started) << measure.startProblem;
  const std::string list = "GET / HTTP/1.1\r\nHost: x\r\n" + measure.bearer() + "\r\n\r\n";
  RawClient reader(measure.view->port());
  reader.send(list);
  const std::size_t page = reader.readAnswer().bytes;
  ASSERT_GT(page, 1'000'000u);

  WebViewOptions options;
  options.listen = {"127.0.0.1", 0};
  options.limits.heldInAll = page * 3 / 2;  // room for one list, not two
  WebView view(options, measure.folder.path(), measure.history);
  std::string problem;
  ASSERT_TRUE(view.start(&problem)) << problem;
  measure.publishTo(view.board());

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawClient>(view.port(), 4096));
    slow.back()->send(list);
    ASSERT_TRUE(slow.back()->answerWaiting());
  }
  EXPECT_TRUE(testing::waitUntil([&] { return view.heldBytes() >= page; }));
  EXPECT_LE(view.heldBytes(), options.limits.heldInAll) << "one copy, however many clients hold it";
  for (auto& client : slow) {
    const RawAnswer a = client->readAnswer();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.bytes, page) << "each is answered whole once it reads";
  }
  EXPECT_TRUE(testing::waitUntil([&] { return view.heldBytes() == 0; }));
}

}  // namespace
}  // namespace quorvane
