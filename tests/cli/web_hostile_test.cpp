// The web view served on 127.0.0.1 against clients that mean harm, each on a
// socket of its own: what it refuses and how (every answer with the same
// fields and its length, the connection usable after it), ranges of every
// kind answered whole, clients that do not read held to a share of memory,
// and TLS handshakes that stall or trickle held to a number and a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/web_pages.h"
#include "cli/web_request.h"
#include "support/wait_until.h"
#include "tests/cli/web_client.h"
#include "tests/cli/web_fixture.h"

namespace quorvane {
namespace {

using testing::RawAnswer;
using testing::RawClient;
using testing::ServedList;
using testing::WebAsk;
using testing::webGet;

std::vector<std::string> someTitles() {
  std::vector<std::string> titles = {"连衣裙 韩版 2013新款", "未收录的裙子", "错误页", "会掉的甲", "待确认的乙"};
  for (const std::string& t : testing::hostileTitles()) titles.push_back(t);
  return titles;
}

// Enough titles that the list page is far larger than what a socket takes in.
std::vector<std::string> manyTitles() {
  std::vector<std::string> titles;
  for (int i = 0; i < 4000; ++i) titles.push_back("连衣裙 韩版 2013新款 修身 显瘦 长袖 第" + std::to_string(i) + "款");
  return titles;
}

// "Range: bytes=" and `parts` ranges of `each`, separated by `separator`.
std::string ranges(int parts, const std::string& each, const std::string& separator = ",") {
  std::string header = "Range: bytes=" + each;
  for (int i = 1; i < parts; ++i) header += separator + each;
  return header;
}

// The fields every answer carries, refusals and errors included, and its length.
void expectEveryAnswersFields(const RawAnswer& a) {
  EXPECT_EQ(a.field("content-security-policy"), contentSecurityPolicy());
  EXPECT_EQ(a.field("referrer-policy"), "no-referrer");
  EXPECT_EQ(a.field("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.field("x-frame-options"), "DENY");
  EXPECT_EQ(a.field("cross-origin-resource-policy"), "same-origin");
  EXPECT_EQ(a.field("cache-control"), "no-store");
  EXPECT_EQ(a.field("accept-ranges"), "none");
  EXPECT_EQ(a.fields.count("access-control-allow-origin"), 0u);
  if (a.status != 204) {
    EXPECT_TRUE(a.hasLength) << "a client could not tell where the answer ends";
  }
}

class WebHostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served.started) << served.startProblem; }
  std::string get(const std::string& path, const std::string& more = "", const std::string& method = "GET") const {
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + more + "\r\n";
  }
  std::string bearer() const { return served.bearer() + "\r\n"; }
  // One request alone on a connection that ends after it.
  RawAnswer once(const std::string& request, bool head = false) const {
    RawClient client(served.view->port());
    client.send(request);
    return client.readAnswer(head);
  }
  ServedList served{someTitles()};
};

TEST_F(WebHostile, whatItCannotTakeIsRefusedWithTheSameFieldsAndNothingChanges) {
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string manyFields = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= kMaxHeaderFields; ++i) manyFields += "X: y\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a head over the cap", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20'000, 'a') + "\r\n\r\n", 431},
      {"too many fields", manyFields + "\r\n", 431},
      {"a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"a chunked body", "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
      {"a method that changes things", "DELETE /api/v1/items/1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
      {"no request at all", "\x16\x03\x01 not http\r\n\r\n", 400},
      {"a space before the colon, a request in the body",
       "GET / HTTP/1.1\r\nHost: x\r\nContent-Length : " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled, 400},
      {"a folded line", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"a line without a colon", "GET /healthz HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400},
      {"a control character in a value", "GET /healthz HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", 400},
      {"lines ending in LF alone", "GET /healthz HTTP/1.1\nHost: x\n\n", 400},
      {"a target too long", "GET /" + std::string(kMaxTargetBytes, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(served.view->port());
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    const RawAnswer answer = client.readAnswer();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    expectEveryAnswersFields(answer);
    if (c.status != 405) {
      // Refused: nothing behind it is read as a request, and the connection ends.
      EXPECT_EQ(answer.field("connection"), "close");
      EXPECT_EQ(client.readAll(), "");
    }
  }
  WebAsk ask;
  ask.headers = {served.bearer()};
  const testing::WebGot after = webGet(served.url("/api/v1/items"), ask);
  EXPECT_EQ(nlohmann::json::parse(after.body)["items"].size(), someTitles().size());
}

TEST_F(WebHostile, everyAnswerSaysItsLengthAndTheConnectionGoesOnAfterIt) {
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool head;
  } cases[] = {
      {"an unknown file", get("/robots.txt", bearer()), 404, false},
      {"an unknown icon", get("/apple-touch-icon.png", bearer()), 404, false},
      {"an unknown API address", get("/api/v1/nothing", bearer()), 404, false},
      {"no such item number", get("/item/-1", bearer()), 404, false},
      {"an item not in the list", get("/item/999", bearer()), 404, false},
      {"an unknown file without a token", get("/robots.txt"), 401, false},
      {"a wrong token", get("/", "Authorization: Bearer qv_wrongwrongwrong\r\n"), 401, false},
      {"a method that changes things", get("/", bearer(), "POST"), 405, false},
      {"the icon", get("/favicon.ico"), 204, false},
      {"a page's head", get("/", bearer(), "HEAD"), 200, true},
      {"the list", get("/", bearer()), 200, false},
      {"the health check", get("/healthz"), 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(served.view->port());
    // The next request right behind it, as a browser keeping the connection does.
    client.send(c.request + get("/healthz"));
    const RawAnswer answer = client.readAnswer(c.head, 2000);
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    expectEveryAnswersFields(answer);
    const RawAnswer next = client.readAnswer(false, 2000);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "ok\n");
  }
}

TEST_F(WebHostile, rangesOfEveryKindAreAnsweredWholeAndNeverLarger) {
  struct Case {
    const char* what;
    std::string path;
    bool token;
    std::string range;  // the field(s) added
    bool head = false;
  } cases[] = {
      {"4,089 empty ranges without a token", "/", false, ranges(4089, "-")},
      {"4,089 empty ranges", "/", true, ranges(4089, "-")},
      {"the head of the list with 4,089 ranges", "/api/v1/items", true, ranges(4089, "-"), true},
      {"one byte", "/", true, "Range: bytes=0-0"},
      {"the last byte", "/api/v1/items", true, "Range: bytes=-1"},
      {"from a byte on", "/api/v1/items", true, "Range: bytes=5-"},
      {"a thousand overlapping ranges", "/", true, ranges(1000, "0-5")},
      {"ranges with spaces, to the head's end", "/", true, ranges(1300, "0-0", ",    ")},
      {"a range that ends before it starts", "/", true, "Range: bytes=9-1"},
      {"a range beyond the end", "/", true, "Range: bytes=99999999-"},
      {"another unit", "/", true, "Range: items=0-1"},
      {"no ranges at all", "/", true, "Range: bytes="},
      {"a range with a condition", "/", true, "Range: bytes=0-1\r\nIf-Range: \"x\""},
      {"a range on the health check", "/healthz", false, ranges(2000, "0-0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string method = c.head ? "HEAD" : "GET";
    const std::string auth = c.token ? bearer() : "";
    const RawAnswer plain = once(get(c.path, auth + "Connection: close\r\n", method), c.head);
    const RawAnswer ranged = once(get(c.path, auth + c.range + "\r\nConnection: close\r\n", method), c.head);
    EXPECT_EQ(ranged.status, plain.status);
    EXPECT_NE(ranged.status, 206);
    EXPECT_EQ(ranged.fields.count("content-range"), 0u);
    EXPECT_EQ(ranged.field("content-type"), plain.field("content-type"));
    EXPECT_EQ(ranged.field("content-length"), plain.field("content-length"));
    EXPECT_EQ(ranged.body, plain.body);
    EXPECT_EQ(ranged.bytes, plain.bytes) << "bytes answered";
    expectEveryAnswersFields(ranged);
  }
}

TEST_F(WebHostile, clientsThatSendManyRangesAndReadNothingAreAnsweredNoMoreThanAnyone) {
  const std::string request = get("/", ranges(4089, "-") + "\r\n");
  const RawAnswer plain = once(get("/"));
  ASSERT_EQ(plain.status, 401);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 30; ++i) {
    silent.push_back(std::make_unique<RawClient>(served.view->port()));
    silent.back()->send(request);
  }
  EXPECT_EQ(webGet(served.url("/healthz")).status, 200);
  // Each is answered what any client without a token is, and nothing of it waits in the monitor.
  EXPECT_TRUE(testing::waitUntil([&] { return served.view->heldBytes() == 0; }));
  for (auto& client : silent) {
    const RawAnswer answer = client->readAnswer();
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.bytes, plain.bytes);
  }
}

// A client that reads nothing of a large answer keeps it in the monitor until
// others need the room: then it is the one dropped.
TEST(WebHostileHeld, aClientThatDoesNotReadIsDroppedOnceOverTheCapWhileOthersAreAnswered) {
  ServedList measure(manyTitles());
  ASSERT_TRUE(measure.started) << measure.startProblem;
  const std::string bearer = measure.bearer() + "\r\n";
  const std::string list = "GET / HTTP/1.1\r\nHost: x\r\n" + bearer + "\r\n";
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
  const std::string healthz = "http://127.0.0.1:" + std::to_string(view.port()) + "/healthz";

  RawClient first(view.port(), 4096);
  first.send(list);
  ASSERT_TRUE(testing::waitUntil([&] { return view.heldBytes() >= page; })) << "the answer it does not take is held";
  EXPECT_EQ(webGet(healthz).status, 200);
  // The list changes meanwhile: the next answer is another page, not the one
  // the first client holds (that one would be shared), and needs room of its own.
  ++measure.status.pass;
  measure.publishTo(view.board());

  RawClient second(view.port(), 4096);
  second.send(list);
  ASSERT_TRUE(second.answerWaiting()) << "its answer had room made for it";
  EXPECT_TRUE(first.endedByServer()) << "the one that took nothing for longest makes room";
  EXPECT_LE(view.heldBytes(), options.limits.heldInAll);
  EXPECT_EQ(webGet(healthz).status, 200);
  const RawAnswer taken = second.readAnswer();
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.bytes, page) << "the one held is answered whole once it reads";

  // Nobody to drop: an answer without room is refused, the small ones still go out.
  WebViewOptions small = options;
  small.limits.heldPerConnection = page / 2;
  WebView narrow(small, measure.folder.path(), measure.history);
  ASSERT_TRUE(narrow.start(&problem)) << problem;
  measure.publishTo(narrow.board());
  RawClient refused(narrow.port());
  refused.send(list);
  const RawAnswer busy = refused.readAnswer();
  EXPECT_EQ(busy.status, 503);
  expectEveryAnswersFields(busy);
  EXPECT_FALSE(busy.field("retry-after").empty());
  EXPECT_EQ(webGet("http://127.0.0.1:" + std::to_string(narrow.port()) + "/healthz").status, 200);
}

// TLS handshakes that never finish: a bounded number waits, each for a bounded
// time, and none holds up a client that speaks.
TEST(WebHostileTls, stalledHandshakesAreBoundedAndHoldUpNobody) {
  testing::TempFolder keys;
  const std::string cert = keys.file("cert.pem").string(), key = keys.file("key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the openssl command is missing";
  WebLimits limits;
  limits.handshakes = 8;
  ServedList served({"连衣裙 韩版"}, {"127.0.0.1", 0}, cert, key, limits);
  ASSERT_TRUE(served.started) << served.startProblem;
  WebAsk ask;
  ask.insecure = true;

  // A ClientHello's first bytes and nothing more, from more clients than may shake hands at once.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3 * limits.handshakes; ++i) {
    stalled.push_back(std::make_unique<RawClient>(served.view->port()));
    stalled.back()->send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  }
  EXPECT_EQ(webGet(served.url("/healthz"), ask).status, 200) << "a client that speaks is answered meanwhile";
  EXPECT_TRUE(stalled.front()->endedByServer()) << "the oldest made room";
  int open = 0;
  for (auto& s : stalled) open += s->endedByServer(0) ? 0 : 1;
  EXPECT_LE(open, limits.handshakes);

  // One that trickles its handshake a byte at a time is ended when its time is up.
  WebLimits quick;
  quick.handshakeTimeout = std::chrono::milliseconds(300);
  ServedList hurried({"连衣裙 韩版"}, {"127.0.0.1", 0}, cert, key, quick);
  ASSERT_TRUE(hurried.started) << hurried.startProblem;
  RawClient trickle(hurried.view->port());
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  bool ended = false;
  for (std::size_t i = 0; !ended && i < 200; ++i) {
    trickle.send(hello.substr(i % hello.size(), 1));
    ended = trickle.endedByServer(50);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(webGet(hurried.url("/healthz"), ask).status, 200);
}

}  // namespace
}  // namespace quorvane
