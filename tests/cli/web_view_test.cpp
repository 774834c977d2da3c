// The web view served on 127.0.0.1 from a real history and token file: who
// gets in, what every answer carries, the API's fields, the metrics as
// Prometheus reads them, and that idle, slow and oversized clients leave the
// answers alone (what it refuses and hostile clients: web_hostile_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/web_api.h"
#include "cli/web_pages.h"
#include "cli/web_sessions.h"
#include "cli/web_site.h"
#include "history/history_days.h"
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

// Five plain titles followed by the fixture's hostile ones. The order matters: the API's items are
// compared with this list by index, and the page checks take item 6 onward.
std::vector<std::string> someTitles() {
  std::vector<std::string> titles = {"连衣裙 韩版 2013新款", "未收录的裙子", "错误页", "会掉的甲", "待确认的乙"};
  for (const std::string& t : testing::hostileTitles()) titles.push_back(t);
  return titles;
}

// Every test gets its own freshly started ServedList, and SetUp stops a test whose server did not
// start. showsTheList looks only for the first title's text.
class WebView_ : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served.started) << served.startProblem; }
  bool showsTheList(const std::string& body) { return body.find("连衣裙 韩版") != std::string::npos; }
  ServedList served{someTitles()};
};

// A session opened by the token's link, as its cookie's value.
std::string sessionOf(const ServedList& served) {
  // Follows the link with no credentials and reads the Set-Cookie answered. The value is what lies
  // between "name=" and the first ';'; with no ';', find returns npos and substr takes the rest. A
  // cookie under another name gives an empty string.
  const std::string cookie = webGet(served.url("/?token=" + served.valid)).header("set-cookie");
  const std::string name = std::string(WebSite::kCookieName) + "=";
  if (!cookie.starts_with(name)) return {};
  return cookie.substr(name.size(), cookie.find(';') - name.size());
}

// One case per credential. A link token is handled before anything else, so a wrong one beside a
// valid bearer still gets 303, not the list. A token under the session cookie's name is refused,
// because only session values go there. The old token cookie is still taken.
TEST_F(WebView_, onlyAValidCredentialOpensAnythingButTheHealthCheck) {
  const std::string session = "Cookie: " + std::string(WebSite::kCookieName) + "=";
  const std::string oldCookie = "Cookie: " + std::string(WebSite::kTokenCookieName) + "=";
  const std::string opened = sessionOf(served);
  ASSERT_TRUE(opened.starts_with("qs_")) << opened;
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
      {"an empty link token is no token", "/?token=", {}, 401, false},
      {"a wrong token", "/", {"Authorization: Bearer qv_wrongwrongwrong"}, 401, false},
      {"an expired token", "/", {"Authorization: Bearer " + served.expired}, 401, false},
      {"a revoked token", "/", {"Authorization: Bearer " + served.revoked}, 401, false},
      {"a token where the session belongs", "/", {session + served.valid}, 401, false},
      {"a session never opened", "/", {session + newSessionText()}, 401, false},
      {"a revoked token as the old cookie", "/", {oldCookie + served.revoked}, 401, false},
      {"an expired link", "/?token=" + served.expired, {}, 401, false},
      {"the health check needs none", "/healthz", {}, 200, false},
      {"a valid bearer token", "/", {served.bearer()}, 200, true},
      {"an empty link token beside a valid bearer", "/?token=", {served.bearer()}, 200, true},
      {"a wrong link token beside a valid bearer", "/item/1?token=qv_wrongwrongwrong", {served.bearer()}, 303, false},
      {"a wrong bearer beside a valid session",
       "/",
       {"Authorization: Bearer qv_wrongwrongwrong", session + opened},
       200,
       true},
      {"a valid session", "/", {session + opened}, 200, true},
      {"a valid token in the old cookie", "/", {oldCookie + served.valid}, 200, true},
      {"a valid token, the API", "/api/v1/items", {served.bearer()}, 200, true},
      {"a valid token, the trend", "/trend?days=90", {served.bearer()}, 200, false},
      {"a valid token, an item", "/item/1", {served.bearer()}, 200, true},
      {"a valid token, no such item", "/item/999", {served.bearer()}, 404, false},
  };
  int group = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebAsk ask;
    ask.headers = c.headers;
    ask.fromAddress = "127.0." + std::to_string(++group) + ".1";  // no case is held for another's wrong tries
    const WebGot got = webGet(served.url(c.path), ask);
    EXPECT_EQ(got.status, c.status) << got.body;
    EXPECT_EQ(showsTheList(got.body), c.listShown);
    // Every 401 carries the Bearer challenge with the realm.
    if (c.status == 401) {
      EXPECT_EQ(got.header("www-authenticate"), "Bearer realm=\"Quorvane\"");
    }
    // Every answer: the strict policy, no referrer, no sniffing, no CORS, never kept; no token in it.
    EXPECT_EQ(got.header("content-security-policy"), contentSecurityPolicy());
    EXPECT_EQ(got.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(got.header("cache-control"), "no-store");
    EXPECT_EQ(got.headers.count("access-control-allow-origin"), 0u);
    // Nothing a server answers, even a 200 for the valid token, may contain any token's text in
    // its body or in any Set-Cookie.
    for (const std::string& token : {served.valid, served.expired, served.revoked}) {
      EXPECT_EQ(got.body.find(token), std::string::npos);
      for (auto [name, value] = got.headers.equal_range("set-cookie"); name != value; ++name) {
        EXPECT_EQ(name->second.find(token), std::string::npos) << "a token never goes into a cookie";
      }
    }
  }
  // A session cookie that no longer opens anything is cleared.
  WebAsk stale;
  // A session value that was never opened gets a Set-Cookie with Max-Age=0, so the browser drops
  // it.
  stale.headers = {session + newSessionText()};
  EXPECT_NE(webGet(served.url("/"), stale).header("set-cookie").find("Max-Age=0"), std::string::npos);
}

// From one address, 3 × kFreeTries empty link tokens get 401 each. Had they counted as wrong
// tries, the guard would be making this address wait, and the wrong bearer after them would get
// 429 instead of 401.
TEST_F(WebView_, anEmptyLinkTokenIsNeverAWrongTry) {
  WebAsk empty;
  empty.fromAddress = "127.0.0.2";
  for (int i = 0; i < 3 * WebAttemptGuard::kFreeTries; ++i)
    EXPECT_EQ(webGet(served.url("/?token="), empty).status, 401);
  WebAsk wrong = empty;
  wrong.headers = {"Authorization: Bearer qv_guessguessguess"};
  EXPECT_EQ(webGet(served.url("/"), wrong).status, 401) << "the empty ones did not count";
}

TEST_F(WebView_, theLinkOpensASessionAndTheCookieNeverHoldsTheToken) {
  // The link answers 303 to the same target with only token removed, /item/2?x=1. The cookie set
  // is a new qs_ session, HttpOnly, SameSite=Strict, for Path=/, and lasting kLifetimeMs / 1000
  // seconds.
  const WebGot got = webGet(served.url("/item/2?token=" + served.valid + "&x=1"));
  EXPECT_EQ(got.status, 303);
  EXPECT_EQ(got.header("location"), "/item/2?x=1");
  const std::string cookie = got.header("set-cookie");
  EXPECT_TRUE(cookie.starts_with(std::string(WebSite::kCookieName) + "=qs_")) << cookie;
  EXPECT_EQ(cookie.find(served.valid), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);
  EXPECT_NE(cookie.find("Max-Age=" + std::to_string(WebSessions::kLifetimeMs / 1000)), std::string::npos) << cookie;
  EXPECT_FALSE(showsTheList(got.body));
  // Keeps "name=value" up to the first ';', which is the form a Cookie header sends back.
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(webGet(served.url("/"), testing::askWith({"Cookie: " + session})).status, 200);

  // The cookie of earlier versions held the token: taken once, cleared, and a session in its place.
  const WebGot old = webGet(served.url("/"), testing::askWith({"Cookie: quorvane_token=" + served.valid}));
  EXPECT_EQ(old.status, 200);
  std::vector<std::string> set;
  for (auto [at, end] = old.headers.equal_range("set-cookie"); at != end; ++at) set.push_back(at->second);
  // The old token cookie is answered with two Set-Cookie headers: one clearing quorvane_token with
  // Max-Age=0, and one setting a new quorvane_session.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_NE(std::find_if(set.begin(), set.end(),
                         [](const std::string& c) {
                           return c.starts_with("quorvane_token=;") && c.find("Max-Age=0") != std::string::npos;
                         }),
            set.end());
  EXPECT_NE(
      std::find_if(set.begin(), set.end(), [](const std::string& c) { return c.starts_with("quorvane_session=qs_"); }),
      set.end());

  // Followed from another site, the strict cookie would be held back after a redirect: a page of ours goes on.
  WebAsk crossSite;
  // With Sec-Fetch-Site cross-site, the link gives a 200 page that goes on to "/" instead of a
  // 303, and the token appears nowhere in it.
  crossSite.headers = {"Sec-Fetch-Site: cross-site"};
  const WebGot fromElsewhere = webGet(served.url("/?token=" + served.valid), crossSite);
  EXPECT_EQ(fromElsewhere.status, 200);
  EXPECT_NE(fromElsewhere.body.find("url=/\""), std::string::npos) << fromElsewhere.body;
  EXPECT_EQ(fromElsewhere.body.find(served.valid), std::string::npos);

  // A restart keeps the session; revoking the token ends it.
  const std::string port = std::to_string(served.view->port());
  // The first view is destroyed before a new one starts on port 0 over the same folder, and
  // publish gives the new view its rows. The session still opening the list shows that sessions
  // live in the folder.
  served.view.reset();
  WebViewOptions options;
  options.listen = {"127.0.0.1", 0};
  served.view = std::make_unique<WebView>(options, served.folder.path(), served.history);
  ASSERT_TRUE(served.view->start(nullptr));
  served.publish();
  EXPECT_EQ(webGet(served.url("/"), testing::askWith({"Cookie: " + session})).status, 200) << "kept over a restart";
  // Revoking the token named "phone" ends the session that came from it: 401, and the cookie is
  // cleared with Max-Age=0.
  served.revoke("phone");
  const WebGot revoked = webGet(served.url("/"), testing::askWith({"Cookie: " + session}));
  EXPECT_EQ(revoked.status, 401);
  EXPECT_NE(revoked.header("set-cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(WebView_, aValidTokenAlwaysGetsInAndOnlyWrongOnesWait) {
  const std::string session = "Cookie: " + std::string(WebSite::kCookieName) + "=" + sessionOf(served);
  const std::string wrong = "Authorization: Bearer qv_guessguessguess";
  for (int i = 0; i < WebAttemptGuard::kFreeTries; ++i) {
    WebAsk guess = testing::askWith({wrong});
    guess.fromAddress = "127.0.9." + std::to_string(i + 1);  // neighbours share their tries
    EXPECT_EQ(webGet(served.url("/"), guess).status, 401);
  }
  struct Case {
    const char* what;
    const char* from;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"the first one over counts, then it waits", "127.0.9.1", {wrong}, 401},
      {"a wrong token waits", "127.0.9.1", {wrong}, 429},
      {"a right token from the same address gets in", "127.0.9.1", {served.bearer()}, 200},
      {"a session from the same address gets in", "127.0.9.1", {session}, 200},
      {"a neighbour's wrong token waits as well", "127.0.9.200", {wrong}, 429},
      {"a neighbour's right token gets in", "127.0.9.200", {served.bearer()}, 200},
      {"still waiting after those who got in", "127.0.9.1", {wrong}, 429},
      {"another group's wrong token is not held", "127.0.10.1", {wrong}, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebAsk ask = testing::askWith(c.headers);
    ask.fromAddress = c.from;
    const WebGot got = webGet(served.url("/"), ask);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(showsTheList(got.body), c.status == 200);
    // Retry-After appears on the 429 answers and nowhere else.
    EXPECT_EQ(got.header("retry-after").empty(), c.status != 429);
  }
}

TEST_F(WebView_, theTrendShowsTheNewDayAtMidnightAndAFailedReadIsNotKept) {
  WebAsk ask;
  ask.headers = {served.bearer()};
  // Gives the last figure's date, or the status as text when the answer is not 200, so a 503 can
  // be compared like a date.
  const auto lastDate = [&] {
    const WebGot got = webGet(served.url("/api/v1/trend?days=7"), ask);
    return got.status == 200 ? nlohmann::json::parse(got.body)["figures"].back()["date"].get<std::string>()
                             : std::to_string(got.status);
  };
  // A history that cannot be read for a while: 503, and then the figures as soon as it can.
  const auto away = served.folder.file("history.away");
  // With the history moved away, the trend API gives 503 and the page shows its notice. Once it is
  // back, figures come at once, so the failed read was not kept.
  std::filesystem::rename(served.history, away);
  EXPECT_EQ(lastDate(), "503");
  EXPECT_NE(webGet(served.url("/trend"), ask).body.find("暂时读不出来"), std::string::npos);
  std::filesystem::rename(away, served.history);
  const std::string today = lastDate();
  // A date of ten characters, the width that lets 911 compare dates as strings.
  EXPECT_EQ(today.size(), 10u) << today;
  EXPECT_EQ(webGet(served.url("/trend"), ask).body.find("暂时读不出来"), std::string::npos);

  // Midnight passes with nothing new to show: the trend's last day is the new day all the same.
  const auto midnight = fromEpochMs(dayStart(localDay(toEpochMs(clockNow())) + 1));
  // Its destructor puts back the real clock by passing an empty function, whichever way the test
  // leaves.
  struct ClockBack {
    ~ClockBack() { setClockForTesting({}); }
  } back;
  // The real clock has already been read on the line above to find the next local midnight. Here
  // time stands 1 s before it and then 1 s after, with nothing new in the history, yet the last
  // date and the page must change.
  setClockForTesting([midnight] { return midnight - std::chrono::seconds(1); });
  EXPECT_EQ(lastDate(), today);
  const std::string page = webGet(served.url("/trend?days=7"), ask).body;
  setClockForTesting([midnight] { return midnight + std::chrono::seconds(1); });
  const std::string tomorrow = lastDate();
  EXPECT_GT(tomorrow, today);
  EXPECT_NE(webGet(served.url("/trend?days=7"), ask).body, page) << "the page too";
}

// A second view over the same folder and history that nothing has published to yet. The health
// check says "ok", and pages answer 200 with the element id "starting". The API and the metrics
// give 503 with Retry-After 5. Credentials are checked all the same.
TEST_F(WebView_, beforeTheMonitorPublishesOnlyTheHealthCheckAnswersAndPagesSayItIsStarting) {
  WebViewOptions options;
  options.listen = {"127.0.0.1", 0};
  WebView starting(options, served.folder.path(), served.history);
  ASSERT_TRUE(starting.start(nullptr));
  const std::string base = starting.address();
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> headers;
    long status;
    const char* shows;
  } cases[] = {
      {"the health check", "/healthz", {}, 200, "ok"},
      {"the list", "/", {served.bearer()}, 200, "id=\"starting\""},
      {"the trend", "/trend", {served.bearer()}, 200, "id=\"starting\""},
      {"an item", "/item/1", {served.bearer()}, 200, "id=\"starting\""},
      {"the API", "/api/v1/items", {served.bearer()}, 503, "\"error\""},
      {"the metrics", "/metrics", {served.bearer()}, 503, "监测正在启动"},
      {"still no token, no page", "/", {}, 401, "需要访问令牌"},
      {"a wrong token is wrong", "/", {"Authorization: Bearer qv_wrongwrongwrong"}, 401, "不能用"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WebGot got = webGet(base + c.path, testing::askWith(c.headers));
    EXPECT_EQ(got.status, c.status);
    EXPECT_NE(got.body.find(c.shows), std::string::npos) << got.body;
    EXPECT_FALSE(showsTheList(got.body));
    if (c.status == 503) {
      EXPECT_EQ(got.header("retry-after"), "5");
    }
  }
  // The link is followed to its page first, so the token leaves the address at once.
  const WebGot link = webGet(base + "/?token=" + served.valid);
  // The link is answered before anything is published. After publishTo, the same view shows the
  // list.
  EXPECT_EQ(link.status, 303);
  served.publishTo(starting.board());
  EXPECT_TRUE(showsTheList(webGet(base + "/", testing::askWith({served.bearer()})).body));
}

// Each Field gives an endpoint, a JSON pointer into its answer and the type expected there. The
// pointers with index 0 or 6 also require at least one or seven elements. With days=7,
// "/figures/6" is the seventh day.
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
    // Each path is fetched and parsed once, then kept in answers for all its fields.
    if (!answers.count(f.path)) {
      const WebGot got = webGet(served.url(f.path), ask);
      ASSERT_EQ(got.status, 200) << got.body;
      EXPECT_EQ(got.header("content-type"), "application/json; charset=utf-8");
      answers[f.path] = nlohmann::json::parse(got.body);
    }
    const nlohmann::json::json_pointer at(f.pointer);
    // ASSERT, because reading a pointer that is absent would fail on the next line; this stops the
    // test at the first missing field.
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
  // The items come in someTitles order with the titles unchanged. Each word and back colour comes
  // from rowLook of that row's state, and a state with no colour gives null.
  ASSERT_EQ(items.size(), someTitles().size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["title"], someTitles()[i]);
    const RowLook& look = rowLook(served.rows.row(static_cast<int>(i))->state);
    EXPECT_EQ(items[i]["word"], std::string(look.word));
    EXPECT_EQ(items[i]["back_colour"],
              look.colour ? nlohmann::json(cssColour(look.colour->BackColour)) : nlohmann::json());
  }
  // The fixture's item 4 ends with a dropped change.
  EXPECT_EQ(answers["/api/v1/items/4"]["changes"].back()["dropped"], true);
}

TEST_F(WebView_, promtoolAcceptsTheMetrics) {
  // command -v exits 0 only when promtool is found on PATH.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool (Debian's prometheus) is missing";
  WebAsk ask;
  ask.headers = {served.bearer()};
  const WebGot got = webGet(served.url("/metrics"), ask);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  // Label values escape a double quote as \" inside the quotes, as in the mail channel's name.
  for (const char* sample : {"quorvane_items{state=\"dropped\"} 2", "quorvane_checks_total{answer=\"indexed\"} 10",
                             "quorvane_alerts_waiting{channel=\"店铺群\"} 2",
                             "quorvane_alerts_waiting{channel=\"邮件 \\\"老板\\\"\"} 0", "quorvane_paused 0"}) {
    EXPECT_NE(got.body.find(sample), std::string::npos) << sample << "\n" << got.body;
  }
  const auto file = served.folder.file("metrics.txt");
  // Binary mode, so the body reaches promtool byte for byte.
  std::ofstream(file, std::ios::binary) << got.body;
  // The metrics go in on standard input, and promtool's output is kept in a file so a failure can
  // print it.
  const std::string command = "promtool check metrics < " + file.string() + " > " + file.string() + ".out 2>&1";
  const int code = std::system(command.c_str());
  std::ifstream said(file.string() + ".out");
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0) << text;
}

// On a bare snapshot, a figure with no value yet is left out rather than shown as 0. Before any
// pass ends there is no last-duration line and no "quorvane_pass " sample.
// quorvane_passes_started_total follows pass, and 12.5 s prints with three decimals.
TEST(WebMetrics, aFigureNotKnownYetIsAbsentAndWhatOnlyGrowsIsACounterNamedTotal) {
  struct Case {
    const char* what;
    std::optional<double> lastPassSeconds;
    int pass;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"before any pass ended",
       std::nullopt,
       1,
       {"quorvane_passes_started_total 1\n", "quorvane_pass_duration_seconds_count 0\n"},
       {"quorvane_last_pass_duration_seconds", "quorvane_pass "}},
      {"after one", 12.5, 2, {"quorvane_last_pass_duration_seconds 12.500\n", "quorvane_passes_started_total 2\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebSnapshot snapshot;
    snapshot.status.lastPassSeconds = c.lastPassSeconds;
    snapshot.status.pass = c.pass;
    // passes counts finished passes: one when a last duration is given, none before.
    snapshot.status.passes = c.lastPassSeconds ? 1 : 0;
    const std::string text = metricsText(snapshot);
    for (const std::string& line : c.present) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    for (const std::string& name : c.absent) EXPECT_EQ(text.find(name), std::string::npos) << name << text;
    // Prometheus' conventions: a counter's name ends in _total, and a family is told once.
    std::set<std::string> families;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("# TYPE ")) continue;
      // "# TYPE " is 7 characters, so the name and type follow.
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      // insert fails on a name seen before, so a family declared twice shows here.
      EXPECT_TRUE(families.insert(name).second) << name;
      if (type == "counter") {
        EXPECT_TRUE(name.ends_with("_total")) << name;
      }
    }
  }
}

// 1000 idle connections stay open. Meanwhile, every 20 ms a thread adds one byte to each of 20
// unfinished heads and opens one connection sending a 64 KiB field with no end. Each of 30 list
// requests must still get 200 with exactly the body from before.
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
      // "G" starts a request line in the first round, and later rounds add "a" with no line end,
      // so these heads never finish.
      for (auto& s : slow) s->send(round == 0 ? "G" : "a");
      RawClient big(served.view->port());
      // 64 KiB of value with no blank line, so the head stays incomplete while it grows.
      big.send("GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'b'));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int i = 0; i < 30; ++i) {
    const WebGot during = webGet(served.url("/"), ask);
    EXPECT_EQ(during.status, 200) << i;
    EXPECT_EQ(during.body, before.body) << i;
  }
  // stop is atomic because the hostile thread reads it in its loop. The join waits for that
  // thread's clients to be closed when its scope ends.
  stop = true;
  hostile.join();
}

TEST_F(WebView_, outsideTextShowsAsTextOnEveryPage) {
  WebAsk ask;
  ask.headers = {served.bearer()};
  const std::string list = webGet(served.url("/"), ask).body;
  std::string pages = list;
  // Item pages from id 6 to the last, the ids the loop takes for the hostile titles.
  for (int id = 6; id <= served.rows.count(); ++id)
    pages += webGet(served.url("/item/" + std::to_string(id)), ask).body;
  for (const char* markup : {"<script", "<img", "onmouseover=\"", "<h1>假的", "\x1b", "\x07"}) {
    EXPECT_EQ(pages.find(markup), std::string::npos) << markup;
  }
  EXPECT_NE(list.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(list.find("红色<span class=\"ctl\">\\u001b</span>[31m 控制<span class=\"ctl\">\\u0007</span>字符"),
            std::string::npos)
      << "ESC and BEL as their escapes, marked";
  // The title holding the override starts inside its own bdi element.
  EXPECT_NE(list.find("<bdi class=\"title\">\xE2\x80\xAE"), std::string::npos) << "the override is isolated";
  EXPECT_EQ(list.find("id=\"plain-http\""), std::string::npos) << "served on this machine only";

  WebSnapshot snapshot;
  WebRow row;
  row.title = "<b>x</b>";
  snapshot.rows.push_back(row);
  // Passing true makes listPage show the plain-HTTP warning element, which the served list above,
  // on loopback, must not show.
  const std::string beyond = listPage(snapshot, PageContext{true});
  EXPECT_NE(beyond.find("id=\"plain-http\""), std::string::npos) << "plain HTTP beyond this machine is said";
}

TEST(WebPages, outsideTextIsEscapedAndEveryControlCharacterShowsAsItsEscape) {
  struct Case {
    const char* what;
    std::string outside;
    std::string text;       // htmlText
    std::string attribute;  // htmlAttribute
  } cases[] = {
      {"markup", "<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {"ESC", "a\x1b[31m", "a<span class=\"ctl\">\\u001b</span>[31m", "a\\u001b[31m"},
      {"NUL, tab, line feed", std::string("\0\t\n", 3),
       "<span class=\"ctl\">\\u0000</span><span class=\"ctl\">\\u0009</span><span class=\"ctl\">\\u000a</span>",
       "\\u0000\\u0009\\u000a"},
      {"DEL", "\x7f", "<span class=\"ctl\">\\u007f</span>", "\\u007f"},
      {"a C1 control", "a\xC2\x85", "a<span class=\"ctl\">\\u0085</span>", "a\\u0085"},
      {"bad bytes are replaced", "\xFF<", "\xEF\xBF\xBD&lt;", "\xEF\xBF\xBD&lt;"},
      {"the symbols some fonts lack are not used", "\x07", "<span class=\"ctl\">\\u0007</span>", "\\u0007"},
      {"Chinese as it is", "连衣裙 \xC2\xA0x", "连衣裙 \xC2\xA0x", "连衣裙 \xC2\xA0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(htmlText(c.outside), c.text);
    EXPECT_EQ(htmlAttribute(c.outside), c.attribute);
  }
}

// Only an exact whole earns 100%: 308 of 309 (99.68%) shows 99%. At the low end 1 of 1001 (0.1%)
// shows 1%, so 0% means none. 1 of 2 shows 50%.
TEST(WebPages, theTrendSays100PercentOnlyWhenAllAreIndexed) {
  struct Case {
    int indexed, notIndexed;
    const char* says;
  } cases[] = {
      {309, 0, "收录 100%"}, {308, 1, "收录 99%"}, {1, 1000, "收录 1%"}, {0, 5, "收录 0%"}, {1, 1, "收录 50%"},
  };
  for (const Case& c : cases) {
    TrendDay day;
    day.day = localDay(toEpochMs(clockNow()));
    day.indexed = c.indexed;
    day.notIndexed = c.notIndexed;
    day.indexedShare = static_cast<double>(c.indexed) / (c.indexed + c.notIndexed);
    const std::string page = trendPage(std::vector<TrendDay>{day}, 7, PageContext{});
    EXPECT_NE(page.find(c.says), std::string::npos) << c.indexed << " of " << c.indexed + c.notIndexed;
  }
}

TEST_F(WebView_, aPortInUseIsSaidAndNothingElseHappens) {
  WebViewOptions options;
  options.listen = {"127.0.0.1", served.view->port()};
  // A second view on a port already in use fails, its problem names the port, and the first view
  // goes on answering.
  WebView second(options, served.folder.path() / "other", served.history);
  std::string problem;
  EXPECT_FALSE(second.start(&problem));
  EXPECT_NE(problem.find(std::to_string(served.view->port())), std::string::npos) << problem;
  WebAsk ask;
  ask.headers = {served.bearer()};
  EXPECT_EQ(webGet(served.url("/"), ask).status, 200);

  // In the folder of a run that listened before: the link `web token new` prints names nothing that is not there.
  ASSERT_TRUE(readWebAddress(served.folder.path()));
  // The folder still records the running view's address. A start that fails there must remove it,
  // so no printed link points to a view that is not listening.
  WebView again(options, served.folder.path(), served.history);
  EXPECT_FALSE(again.start(&problem));
  EXPECT_FALSE(readWebAddress(served.folder.path())) << "the last run's address is gone";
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
  // insecure lets the client accept the self-signed certificate.
  ask.insecure = true;
  ask.headers = {served.bearer()};
  const WebGot got = webGet(served.url("/"), ask);
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("连衣裙 韩版"), std::string::npos);
  WebAsk insecure;
  insecure.insecure = true;
  const WebGot link = webGet(served.url("/?token=" + served.valid), insecure);
  // Over TLS, the session cookie is marked Secure.
  EXPECT_NE(link.header("set-cookie").find("; Secure"), std::string::npos);
  // Plain HTTP on the TLS port gets no page.
  const WebGot plain = webGet("http://127.0.0.1:" + std::to_string(served.view->port()) + "/healthz");
  // Plain HTTP sent to the TLS port gets no 200, not even from the health check.
  EXPECT_NE(plain.status, 200);

  WebViewOptions broken;
  broken.listen = {"127.0.0.1", 0};
  // Giving the key file as the certificate makes start fail, with a problem that mentions the
  // certificate.
  broken.tlsCert = key;  // not a certificate
  broken.tlsKey = key;
  WebView refused(broken, keys.path(), served.history);
  std::string problem;
  EXPECT_FALSE(refused.start(&problem));
  EXPECT_NE(problem.find("证书"), std::string::npos) << problem;
}

// A bare port means 127.0.0.1. IPv6 addresses need brackets, and host names are taken. Refused:
// empty text, 70000 (outside the port range), letters, an empty host, unbracketed IPv6 with a
// port, empty brackets and trailing characters. A refusal always comes with a problem text.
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
}

TEST(WebListen, loopbackIsJudgedOnTheAddressAndTheLinkNamesAUsableOne) {
  const std::string everywhere = linkHost("0.0.0.0");
  struct Case {
    const char* host;
    bool loopback;
    std::string link;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.8.9.10", true, "127.8.9.10"},
      {"127.1", true, "127.0.0.1"},
      {"::1", true, "[::1]"},
      {"0:0:0:0:0:0:0:1", true, "[::1]"},
      {"::ffff:127.0.0.1", true, "[::ffff:127.0.0.1]"},
      {"localhost", true, "localhost"},
      {"0.0.0.0", false, everywhere},
      {"0", false, everywhere},
      {"::", false, everywhere},
      {"192.168.1.5", false, "192.168.1.5"},
      {"::ffff:192.168.1.5", false, "[::ffff:192.168.1.5]"},
      {"fe80::1", false, "[fe80::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
    EXPECT_EQ(linkHost(c.host), c.link);
  }
  // Either would give a link no browser can open.
  EXPECT_NE(everywhere, "0.0.0.0");
  EXPECT_NE(everywhere, "0");
}

// A view started on each listen form records in its folder the link that view->address() gives.
// 127.1 is written out in full and the mapped IPv6 address is bracketed. None of them warns about
// plain HTTP, since all are loopback, and each link opens the list.
TEST(WebListen, whatTheViewListensOnIsRecordedAsALinkThatWorks) {
  struct Case {
    const char* listen;
    const char* link;  // how the recorded address begins
  } cases[] = {
      {"127.1:0", "http://127.0.0.1:"},
      {"[::ffff:127.0.0.1]:0", "http://[::ffff:127.0.0.1]:"},
      {"localhost:0", "http://localhost:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    // Dereferenced without a check, since every form in the table is one parseListen accepts.
    testing::ServedList served({"连衣裙 韩版"}, *parseListen(c.listen, nullptr));
    ASSERT_TRUE(served.started) << served.startProblem;
    EXPECT_TRUE(served.url().starts_with(c.link)) << served.url();
    EXPECT_EQ(readWebAddress(served.folder.path()), served.view->address());
    EXPECT_FALSE(served.view->plainBeyondLoopback()) << "no warning for this machine alone";
    EXPECT_EQ(webGet(served.url("/"), testing::askWith({served.bearer()})).status, 200);
  }
}

}  // namespace
}  // namespace quorvane
