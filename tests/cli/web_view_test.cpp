// The web view served on 127.0.0.1 from a real history and token file: who
// gets in, what every answer carries, the API's fields, the metrics as
// Prometheus reads them, and that idle, slow and oversized clients leave the
// answers alone (what it refuses and hostile clients: web_hostile_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/web_pages.h"
#include "cli/web_site.h"
#include "support/wait_until.h"
#include "tests/cli/web_client.h"
#include "tests/cli/web_fixture.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::ServedList;
using testing::WebAsk;
using testing::webGet;
using testing::WebGot;

std::vector<std::string> someTitles() {
  std::vector<std::string> titles = {"连衣裙 韩版 2013新款", "未收录的裙子", "错误页", "会掉的甲", "待确认的乙"};
  for (const std::string& t : testing::hostileTitles()) titles.push_back(t);
  return titles;
}

class WebView_ : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served.started) << served.startProblem; }
  bool showsTheList(const std::string& body) { return body.find("连衣裙 韩版") != std::string::npos; }
  ServedList served{someTitles()};
};

TEST_F(WebView_, onlyAValidTokenOpensAnythingButTheHealthCheck) {
  const std::string cookie = "Cookie: " + std::string(WebSite::kCookieName) + "=";
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> headers;
    long status;
    bool listShown;
  } cases[] = {
      {"no token", "/", {}, 401, false},
      {"no token, the API", "/api/v1/items", {}, 401, false},
      {"no token, the metrics", "/metrics", {}, 401, false},
      {"no token, an item", "/item/1", {}, 401, false},
      {"a wrong token", "/", {"Authorization: Bearer qv_wrongwrongwrong"}, 401, false},
      {"an expired token", "/", {"Authorization: Bearer " + served.expired}, 401, false},
      {"a revoked token", "/", {"Authorization: Bearer " + served.revoked}, 401, false},
      {"a revoked token as a cookie", "/", {cookie + served.revoked}, 401, false},
      {"an expired link", "/?token=" + served.expired, {}, 401, false},
      {"the health check needs none", "/healthz", {}, 200, false},
      {"a valid bearer token", "/", {served.bearer()}, 200, true},
      {"a valid cookie", "/", {cookie + served.valid}, 200, true},
      {"a valid token, the API", "/api/v1/items", {served.bearer()}, 200, true},
      {"a valid token, the trend", "/trend?days=90", {served.bearer()}, 200, false},
      {"a valid token, an item", "/item/1", {served.bearer()}, 200, true},
      {"a valid token, no such item", "/item/999", {served.bearer()}, 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebAsk ask;
    ask.headers = c.headers;
    const WebGot got = webGet(served.url(c.path), ask);
    EXPECT_EQ(got.status, c.status) << got.body;
    EXPECT_EQ(showsTheList(got.body), c.listShown);
    if (c.status == 401) {
      EXPECT_EQ(got.header("www-authenticate"), "Bearer realm=\"Quorvane\"");
    }
    // Every answer: the strict policy, no referrer, no sniffing, no CORS, never kept; no token in it.
    EXPECT_EQ(got.header("content-security-policy"), contentSecurityPolicy());
    EXPECT_EQ(got.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(got.header("cache-control"), "no-store");
    EXPECT_EQ(got.headers.count("access-control-allow-origin"), 0u);
    for (const std::string& token : {served.valid, served.expired, served.revoked}) {
      EXPECT_EQ(got.body.find(token), std::string::npos);
    }
  }
  // A cookie that no longer opens anything is cleared.
  WebAsk stale;
  stale.headers = {cookie + served.revoked};
  EXPECT_NE(webGet(served.url("/"), stale).header("set-cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(WebView_, theLinkSetsAStrictCookieAndSendsTheBrowserOnWithoutTheToken) {
  const WebGot got = webGet(served.url("/item/2?token=" + served.valid + "&x=1"));
  EXPECT_EQ(got.status, 303);
  EXPECT_EQ(got.header("location"), "/item/2?x=1");
  const std::string cookie = got.header("set-cookie");
  EXPECT_TRUE(cookie.starts_with(std::string(WebSite::kCookieName) + "=" + served.valid + ";")) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);
  EXPECT_FALSE(showsTheList(got.body));

  // Followed from another site, the strict cookie would be held back after a redirect: a page of ours goes on.
  WebAsk crossSite;
  crossSite.headers = {"Sec-Fetch-Site: cross-site"};
  const WebGot fromElsewhere = webGet(served.url("/?token=" + served.valid), crossSite);
  EXPECT_EQ(fromElsewhere.status, 200);
  EXPECT_NE(fromElsewhere.body.find("url=/\""), std::string::npos) << fromElsewhere.body;
  EXPECT_EQ(fromElsewhere.body.find(served.valid), std::string::npos);
}

TEST_F(WebView_, wrongTokensSlowDownTheirAddressAlone) {
  WebAsk wrong;
  wrong.fromAddress = "127.0.0.2";
  wrong.headers = {"Authorization: Bearer qv_guessguessguess"};
  for (int i = 0; i < WebAttemptGuard::kFreeTries; ++i) EXPECT_EQ(webGet(served.url("/"), wrong).status, 401);
  EXPECT_EQ(webGet(served.url("/"), wrong).status, 401) << "the first one over makes it wait";
  WebAsk right = wrong;
  right.headers = {served.bearer()};
  const WebGot held = webGet(served.url("/"), right);
  EXPECT_EQ(held.status, 429) << "while it waits, not even a right token is looked at";
  EXPECT_FALSE(held.header("retry-after").empty());
  EXPECT_FALSE(showsTheList(held.body));
  right.fromAddress = "127.0.0.3";
  EXPECT_EQ(webGet(served.url("/"), right).status, 200) << "another address is not held";
}

TEST_F(WebView_, theApisFieldsHaveTheirTypes) {
  enum Type { Int, Num, Str, Bool, Arr, Obj, IntOrNull, NumOrNull, StrOrNull };
  struct Field {
    const char* path;
    const char* pointer;
    Type type;
  } fields[] = {
      {"/api/v1/items", "/version", Int},
      {"/api/v1/items", "/snapshot", Int},
      {"/api/v1/items", "/time_ms", Int},
      {"/api/v1/items", "/counts/total", Int},
      {"/api/v1/items", "/counts/indexed", Int},
      {"/api/v1/items", "/counts/not_indexed", Int},
      {"/api/v1/items", "/counts/failed", Int},
      {"/api/v1/items", "/items", Arr},
      {"/api/v1/items", "/items/0/id", Int},
      {"/api/v1/items", "/items/0/number", Int},
      {"/api/v1/items", "/items/0/title", Str},
      {"/api/v1/items", "/items/0/state", Str},
      {"/api/v1/items", "/items/0/word", Str},
      {"/api/v1/items", "/items/0/text_colour", StrOrNull},
      {"/api/v1/items", "/items/0/back_colour", StrOrNull},
      {"/api/v1/items", "/items/0/count", Str},
      {"/api/v1/items", "/items/0/time", Str},
      {"/api/v1/items", "/items/0/reason", Str},
      {"/api/v1/items", "/items/0/reference", Bool},
      {"/api/v1/items", "/items/0/first_added_ms", Int},
      {"/api/v1/items", "/items/0/first_indexed_ms", IntOrNull},
      {"/api/v1/items", "/items/0/drops", Int},
      {"/api/v1/items/4", "/id", Int},
      {"/api/v1/items/4", "/version", Int},
      {"/api/v1/items/4", "/title", Str},
      {"/api/v1/items/4", "/state", Str},
      {"/api/v1/items/4", "/drops", Int},
      {"/api/v1/items/4", "/changes", Arr},
      {"/api/v1/items/4", "/changes/0/time_ms", Int},
      {"/api/v1/items/4", "/changes/0/state", Str},
      {"/api/v1/items/4", "/changes/0/word", Str},
      {"/api/v1/items/4", "/changes/0/answer", Str},
      {"/api/v1/items/4", "/changes/0/count", Str},
      {"/api/v1/items/4", "/changes/0/dropped", Bool},
      {"/api/v1/items/4", "/checks/0/reason", Str},
      {"/api/v1/items/4", "/days/0/date", Str},
      {"/api/v1/items/4", "/days/0/checks", Int},
      {"/api/v1/items/4", "/days/0/found", Int},
      {"/api/v1/items/4", "/days/0/not_found", Int},
      {"/api/v1/items/4", "/days/0/failed", Int},
      {"/api/v1/summary", "/version", Int},
      {"/api/v1/summary", "/counts/total", Int},
      {"/api/v1/summary", "/monitoring", Bool},
      {"/api/v1/summary", "/pass", Int},
      {"/api/v1/summary", "/pass_running", Bool},
      {"/api/v1/summary", "/interval_minutes", Int},
      {"/api/v1/summary", "/last_pass_started_ms", IntOrNull},
      {"/api/v1/summary", "/last_pass_ended_ms", IntOrNull},
      {"/api/v1/summary", "/next_pass_due_ms", IntOrNull},
      {"/api/v1/summary", "/paused_until_ms", IntOrNull},
      {"/api/v1/summary", "/held_since_ms", IntOrNull},
      {"/api/v1/summary", "/held_reason", Str},
      {"/api/v1/summary", "/checks/indexed", Int},
      {"/api/v1/summary", "/checks/blocked", Int},
      {"/api/v1/summary", "/drops", Int},
      {"/api/v1/summary", "/passes", Int},
      {"/api/v1/summary", "/alerts/0/channel", Str},
      {"/api/v1/summary", "/alerts/0/waiting", Int},
      {"/api/v1/summary", "/alerts/0/stopped", Bool},
      {"/api/v1/summary", "/plain_http_beyond_loopback", Bool},
      {"/api/v1/trend?days=7", "/version", Int},
      {"/api/v1/trend?days=7", "/days", Int},
      {"/api/v1/trend?days=7", "/figures/6/date", Str},
      {"/api/v1/trend?days=7", "/figures/6/indexed_share", NumOrNull},
      {"/api/v1/trend?days=7", "/figures/6/indexed", Int},
      {"/api/v1/trend?days=7", "/figures/6/not_indexed", Int},
      {"/api/v1/trend?days=7", "/figures/6/dropped", Int},
      {"/api/v1/trend?days=7", "/figures/6/newly_indexed", Int},
  };
  WebAsk ask;
  ask.headers = {served.bearer()};
  std::map<std::string, nlohmann::json> answers;
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(f.path) + f.pointer);
    if (!answers.count(f.path)) {
      const WebGot got = webGet(served.url(f.path), ask);
      ASSERT_EQ(got.status, 200) << got.body;
      EXPECT_EQ(got.header("content-type"), "application/json; charset=utf-8");
      answers[f.path] = nlohmann::json::parse(got.body);
    }
    const nlohmann::json::json_pointer at(f.pointer);
    ASSERT_TRUE(answers[f.path].contains(at));
    const nlohmann::json& v = answers[f.path][at];
    switch (f.type) {
      case Int:
        EXPECT_TRUE(v.is_number_integer());
        break;
      case Num:
        EXPECT_TRUE(v.is_number());
        break;
      case Str:
        EXPECT_TRUE(v.is_string());
        break;
      case Bool:
        EXPECT_TRUE(v.is_boolean());
        break;
      case Arr:
        EXPECT_TRUE(v.is_array());
        break;
      case Obj:
        EXPECT_TRUE(v.is_object());
        break;
      case IntOrNull:
        EXPECT_TRUE(v.is_null() || v.is_number_integer());
        break;
      case NumOrNull:
        EXPECT_TRUE(v.is_null() || v.is_number());
        break;
      case StrOrNull:
        EXPECT_TRUE(v.is_null() || v.is_string());
        break;
    }
  }
  // The list as the window shows it: each state's word and colours, the titles as they are.
  const nlohmann::json& items = answers["/api/v1/items"]["items"];
  ASSERT_EQ(items.size(), someTitles().size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["title"], someTitles()[i]);
    const RowLook& look = rowLook(served.rows.row(static_cast<int>(i))->state);
    EXPECT_EQ(items[i]["word"], std::string(look.word));
    EXPECT_EQ(items[i]["back_colour"],
              look.colour ? nlohmann::json(cssColour(look.colour->BackColour)) : nlohmann::json());
  }
  EXPECT_EQ(answers["/api/v1/items/4"]["changes"].back()["dropped"], true);
}

TEST_F(WebView_, promtoolAcceptsTheMetrics) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool (Debian's prometheus) is missing";
  WebAsk ask;
  ask.headers = {served.bearer()};
  const WebGot got = webGet(served.url("/metrics"), ask);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* sample : {"quorvane_items{state=\"dropped\"} 2", "quorvane_checks_total{answer=\"indexed\"} 10",
                             "quorvane_alerts_waiting{channel=\"店铺群\"} 2",
                             "quorvane_alerts_waiting{channel=\"邮件 \\\"老板\\\"\"} 0", "quorvane_paused 0"}) {
    EXPECT_NE(got.body.find(sample), std::string::npos) << sample << "\n" << got.body;
  }
  const auto file = served.folder.file("metrics.txt");
  std::ofstream(file, std::ios::binary) << got.body;
  const std::string command = "promtool check metrics < " + file.string() + " > " + file.string() + ".out 2>&1";
  const int code = std::system(command.c_str());
  std::ifstream said(file.string() + ".out");
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0) << text;
}

TEST_F(WebView_, idleSlowAndOversizedClientsLeaveTheAnswersAlone) {
  WebAsk ask;
  ask.headers = {served.bearer()};
  const WebGot before = webGet(served.url("/"), ask);
  ASSERT_EQ(before.status, 200);

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<RawClient>(served.view->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // Heads that trickle in a byte at a time, and heads too large, all the while.
  std::atomic<bool> stop{false};
  std::thread hostile([&] {
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) slow.push_back(std::make_unique<RawClient>(served.view->port()));
    for (int round = 0; !stop; ++round) {
      for (auto& s : slow) s->send(round == 0 ? "G" : "a");
      RawClient big(served.view->port());
      big.send("GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'b'));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int i = 0; i < 30; ++i) {
    const WebGot during = webGet(served.url("/"), ask);
    EXPECT_EQ(during.status, 200) << i;
    EXPECT_EQ(during.body, before.body) << i;
  }
  stop = true;
  hostile.join();
}

TEST_F(WebView_, outsideTextShowsAsTextOnEveryPage) {
  WebAsk ask;
  ask.headers = {served.bearer()};
  const std::string list = webGet(served.url("/"), ask).body;
  std::string pages = list;
  for (int id = 6; id <= served.rows.count(); ++id)
    pages += webGet(served.url("/item/" + std::to_string(id)), ask).body;
  for (const char* markup : {"<script", "<img", "onmouseover=\"", "<h1>假的", "\x1b", "\x07"}) {
    EXPECT_EQ(pages.find(markup), std::string::npos) << markup;
  }
  EXPECT_NE(list.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(list.find("红色\xE2\x90\x9B[31m 控制\xE2\x90\x87字符"), std::string::npos) << "ESC and BEL as ␛ and ␇";
  EXPECT_NE(list.find("<bdi class=\"title\">\xE2\x80\xAE"), std::string::npos) << "the override is isolated";
  EXPECT_EQ(list.find("id=\"plain-http\""), std::string::npos) << "served on this machine only";

  WebSnapshot snapshot;
  WebRow row;
  row.title = "<b>x</b>";
  snapshot.rows.push_back(row);
  const std::string beyond = listPage(snapshot, PageContext{true});
  EXPECT_NE(beyond.find("id=\"plain-http\""), std::string::npos) << "plain HTTP beyond this machine is said";
  EXPECT_EQ(htmlText("a\xC2\x85\xFF<"), "a\xEF\xBF\xBD\xEF\xBF\xBD&lt;") << "C1 controls and bad bytes replaced";
}

TEST_F(WebView_, aPortInUseIsSaidAndNothingElseHappens) {
  WebViewOptions options;
  options.listen = {"127.0.0.1", served.view->port()};
  WebView second(options, served.folder.path() / "other", served.history);
  std::string problem;
  EXPECT_FALSE(second.start(&problem));
  EXPECT_NE(problem.find(std::to_string(served.view->port())), std::string::npos) << problem;
  WebAsk ask;
  ask.headers = {served.bearer()};
  EXPECT_EQ(webGet(served.url("/"), ask).status, 200);
}

TEST(WebViewTls, servesOverTlsWhenGivenACertificate) {
  testing::TempFolder keys;
  const std::string cert = keys.file("cert.pem").string(), key = keys.file("key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the openssl command is missing";
  ServedList served({"连衣裙 韩版"}, {"127.0.0.1", 0}, cert, key);
  ASSERT_TRUE(served.started) << served.startProblem;
  EXPECT_TRUE(served.url().starts_with("https://127.0.0.1:")) << served.url();
  WebAsk ask;
  ask.insecure = true;
  ask.headers = {served.bearer()};
  const WebGot got = webGet(served.url("/"), ask);
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("连衣裙 韩版"), std::string::npos);
  WebAsk insecure;
  insecure.insecure = true;
  const WebGot link = webGet(served.url("/?token=" + served.valid), insecure);
  EXPECT_NE(link.header("set-cookie").find("; Secure"), std::string::npos);
  // Plain HTTP on the TLS port gets no page.
  const WebGot plain = webGet("http://127.0.0.1:" + std::to_string(served.view->port()) + "/healthz");
  EXPECT_NE(plain.status, 200);

  WebViewOptions broken;
  broken.listen = {"127.0.0.1", 0};
  broken.tlsCert = key;  // not a certificate
  broken.tlsKey = key;
  WebView refused(broken, keys.path(), served.history);
  std::string problem;
  EXPECT_FALSE(refused.start(&problem));
  EXPECT_NE(problem.find("证书"), std::string::npos) << problem;
}

TEST(WebListen, theListenOptionsForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"[::]:9000", true, "::", 9000},
      {"[::1]:80", true, "::1", 80},
      {"nas.local:8080", true, "nas.local", 8080},
      {"", false, "", 0},
      {"70000", false, "", 0},
      {"abc", false, "", 0},
      {":8080", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[]:80", false, "", 0},
      {"8080x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const std::optional<WebListen> l = parseListen(c.text, &problem);
    ASSERT_EQ(l.has_value(), c.ok) << problem;
    if (l) {
      EXPECT_EQ(l->host, c.host);
      EXPECT_EQ(l->port, c.port);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
  EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(isLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(isLoopbackHost("::1"));
  EXPECT_TRUE(isLoopbackHost("localhost"));
  EXPECT_FALSE(isLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(isLoopbackHost("::"));
  EXPECT_FALSE(isLoopbackHost("192.168.1.5"));
}

}  // namespace
}  // namespace quorvane
