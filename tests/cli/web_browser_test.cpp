// The web view in a real browser (Debian's chromium, headless, driven through
// chromedriver's WebDriver API): the link with a token opens the list with
// each state's colour and leaves the address without the token; hostile
// titles show as the text they are, control characters as marked escapes;
// the trend renders with its labels whole; a failed item's long reason leaves
// its table's headings alone; without a token, with a revoked or an expired
// one nothing of the list shows. With QUORVANE_WEB_SCREENSHOT set, the
// phone-sized list is saved there as a PNG (and the trend and an item beside it).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/web_pages.h"
#include "support/captured_process.h"
#include "support/wait_until.h"
#include "tests/cli/web_client.h"
#include "tests/cli/web_fixture.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::ServedList;
using testing::WebAsk;
using testing::webGet;

constexpr int kPhoneWidth = 390, kPhoneHeight = 844;

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One chromedriver with one headless chromium session, phone-sized, in a fresh profile.
class Browser {
 public:
  explicit Browser(const std::filesystem::path& folder) : m_port(freePort()) {
    m_driver = std::make_unique<testing::CapturedProcess>("/usr/bin/chromedriver",
                                                          std::vector<std::string>{"--port=" + std::to_string(m_port)},
                                                          std::vector<std::pair<std::string, std::string>>{}, folder);
    if (!testing::waitUntil([&] { return webGet(base() + "/status").status == 200; }, 20s)) return;
    const Json args = {"--headless",
                       "--no-sandbox",
                       "--disable-gpu",
                       "--disable-quic",
                       "--no-first-run",
                       "--disable-background-networking",
                       "--disable-component-update",
                       "--disable-sync",
                       "--hide-scrollbars",
                       "--user-data-dir=" + (folder / "profile").string()};
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions",
             {{"binary", "/usr/bin/chromium"},
              {"args", args},
              {"mobileEmulation",
               {{"deviceMetrics", {{"width", kPhoneWidth}, {"height", kPhoneHeight}, {"pixelRatio", 1.0}}}}}}}}}}}};
    const Json made = call("POST", "/session", capabilities);
    if (made.contains("sessionId")) m_session = made["sessionId"];
  }
  ~Browser() {
    if (!m_session.empty()) call("DELETE", "/session/" + m_session, nullptr);
    if (m_driver) {
      m_driver->signal(SIGTERM);
      m_driver->wait(10s);
    }
  }
  bool ready() const { return !m_session.empty(); }

  void open(const std::string& url) { session("POST", "/url", {{"url", url}}); }
  std::string url() { return session("GET", "/url", nullptr).get<std::string>(); }
  Json run(const std::string& script) {
    return session("POST", "/execute/sync", {{"script", script}, {"args", Json::array()}});
  }
  std::string screenshotPng() {
    const std::string base64 = session("GET", "/screenshot", nullptr).get<std::string>();
    std::string png(base64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), base64.data(), base64.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    png.resize(length);
    return png;
  }

 private:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  Json session(const std::string& method, const std::string& path, const Json& body) {
    return call(method, "/session/" + m_session + path, body).value("value", Json());
  }
  Json call(const std::string& method, const std::string& path, const Json& body) {
    WebAsk ask;
    ask.method = method;
    ask.headers = {"Content-Type: application/json"};
    if (method == "POST") ask.body = body.is_null() ? "{}" : body.dump();
    ask.timeoutMs = 60'000;
    const auto got = webGet(base() + path, ask);
    const Json answer = Json::parse(got.body, nullptr, false);
    if (answer.is_discarded()) return Json::object();
    // A new session answers {"value": {"sessionId": ...}}.
    if (path == "/session" && answer.contains("value") && answer["value"].contains("sessionId")) {
      return {{"sessionId", answer["value"]["sessionId"]}};
    }
    return answer;
  }

  int m_port;
  std::unique_ptr<testing::CapturedProcess> m_driver;
  std::string m_session;
};

std::pair<int, int> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto at = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(png[i]) << 24 | static_cast<unsigned char>(png[i + 1]) << 16 |
                            static_cast<unsigned char>(png[i + 2]) << 8 | static_cast<unsigned char>(png[i + 3]));
  };
  return {at(16), at(20)};
}

// A title as the page shows it: control characters as their escapes (\u001b, \u0007, ...), the rest as it is.
std::string shownTitle(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string cssRgb(ColourRef c) {
  return "rgb(" + std::to_string(c & 0xFF) + ", " + std::to_string((c >> 8) & 0xFF) + ", " +
         std::to_string((c >> 16) & 0xFF) + ")";
}

// With QUORVANE_WEB_SCREENSHOT set, the page shown is saved as a PNG: the list
// there, another page beside it ("-item": docs/web-phone.png gives docs/web-phone-item.png).
void keepScreenshot(Browser& browser, const std::string& suffix) {
  const char* target = std::getenv("QUORVANE_WEB_SCREENSHOT");
  if (!target) return;
  const std::string png = browser.screenshotPng();
  EXPECT_EQ(pngSize(png), std::make_pair(kPhoneWidth, kPhoneHeight));
  const std::filesystem::path list(target);
  std::ofstream(list.parent_path() / (list.stem().string() + suffix + list.extension().string()), std::ios::binary)
      << png;
}

class WebBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromedriver") || !std::filesystem::exists("/usr/bin/chromium")) {
      GTEST_SKIP() << "chromium and chromium-driver (scripts/setup) are missing";
    }
    ASSERT_TRUE(served.started) << served.startProblem;
  }
  static std::vector<std::string> titles() {
    std::vector<std::string> t = {"连衣裙 韩版 2013新款 修身", "针织开衫 秋冬 宽松", "错误页 雪纺衬衫",
                                  "会掉的甲 牛仔短裤", "待确认 休闲西装"};
    for (const std::string& h : testing::hostileTitles()) t.push_back(h);
    return t;
  }
  ServedList served{titles()};
};

TEST_F(WebBrowser, theLinkOpensTheListInItsColoursAndTheAddressForgetsTheToken) {
  Browser browser(served.folder.path());
  ASSERT_TRUE(browser.ready()) << "chromedriver gave no session";
  browser.open(served.url("/?token=" + served.valid));
  EXPECT_EQ(browser.url(), served.url("/")) << "the token is gone from the address";

  // Each row's state cell: the window's word, and its colours as the computed style.
  const Json cells = browser.run(
      "return Array.from(document.querySelectorAll('#items .item')).map(li => {"
      "  const s = li.querySelector('.state'); const cs = getComputedStyle(s);"
      "  return {title: li.querySelector('.title').textContent, word: s.textContent, back: cs.backgroundColor,"
      "          text: cs.color};});");
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(served.rows.count())) << cells.dump();
  for (int i = 0; i < served.rows.count(); ++i) {
    SCOPED_TRACE(i);
    const ItemRow& row = *served.rows.row(i);
    const RowLook& look = rowLook(row.state);
    EXPECT_EQ(cells[i]["title"], shownTitle(row.item.title)) << "the title shows as the text it is";
    EXPECT_EQ(cells[i]["word"], std::string(look.word));
    ASSERT_TRUE(look.colour);
    EXPECT_EQ(cells[i]["back"], cssRgb(look.colour->BackColour));
    EXPECT_EQ(cells[i]["text"], cssRgb(look.colour->TextColour));
  }
  // Nothing a title holds became markup or ran: no script, no image, no heading of its own, no dialog.
  const Json page = browser.run(
      "return {scripts: document.scripts.length, images: document.images.length,"
      "        headings: Array.from(document.querySelectorAll('h1')).map(h => h.textContent),"
      "        figures: document.getElementById('figures').textContent};");
  EXPECT_EQ(page["scripts"], 0);
  EXPECT_EQ(page["images"], 0);
  EXPECT_EQ(page["headings"], Json::array({"Quorvane 收录监测"}));
  EXPECT_NE(page["figures"].get<std::string>().find("共 11 个宝贝"), std::string::npos) << page.dump();

  // Control characters show as their escapes in marked boxes that every font draws, never as an empty box.
  const Json marks = browser.run(
      "return Array.from(document.querySelectorAll('.title .ctl')).map(s => {"
      "  const box = s.getBoundingClientRect(); const cs = getComputedStyle(s);"
      "  return {text: s.textContent, width: box.width, back: cs.backgroundColor};});");
  ASSERT_EQ(marks.size(), 2u) << marks.dump();
  EXPECT_EQ(marks[0]["text"], "\\u001b");
  EXPECT_EQ(marks[1]["text"], "\\u0007");
  for (const Json& m : marks) {
    EXPECT_GT(m["width"].get<double>(), 20) << m.dump();
    EXPECT_NE(m["back"], "rgba(0, 0, 0, 0)") << "set apart from the title's own text";
  }

  keepScreenshot(browser, "");

  // The trend draws its share and its bars, and every label lies whole inside the chart ("100%" too).
  browser.open(served.url("/trend?days=7"));
  const Json chart = browser.run(
      "const svg = document.getElementById('trend-chart'); const box = svg.getBoundingClientRect();"
      "const view = svg.viewBox.baseVal;"
      "return {width: box.width, height: box.height, dots: svg.querySelectorAll('circle.day').length,"
      "        bars: svg.querySelectorAll('rect.bar').length,"
      "        labels: Array.from(svg.querySelectorAll('text')).map(t => { const b = t.getBBox();"
      "          return {text: t.textContent, inside: b.x >= 0 && b.y >= 0 && b.x + b.width <= view.width"
      "                  && b.y + b.height <= view.height}; })};");
  EXPECT_GT(chart["width"].get<double>(), 300) << chart.dump();
  EXPECT_GT(chart["height"].get<double>(), 100) << chart.dump();
  EXPECT_GE(chart["dots"].get<int>(), 1) << chart.dump();
  EXPECT_GE(chart["bars"].get<int>(), 1) << chart.dump();
  ASSERT_GE(chart["labels"].size(), 6u) << chart.dump();
  for (const Json& label : chart["labels"]) EXPECT_TRUE(label["inside"].get<bool>()) << label.dump();
  keepScreenshot(browser, "-trend");

  // An item's page shows its strip of states.
  browser.open(served.url("/item/4"));
  EXPECT_GE(browser.run("return document.querySelectorAll('#strip rect').length;").get<int>(), 2);

  // A failed item's long reason wraps in its own column: each heading stays on one line, its words whole.
  browser.open(served.url("/item/3"));
  const Json headings = browser.run(
      "const line = parseFloat(getComputedStyle(document.body).fontSize) * 1.6;"
      "return Array.from(document.querySelectorAll('#checks th, #changes th')).map(th => {"
      "  const r = document.createRange(); r.selectNodeContents(th);"
      "  return {text: th.textContent, oneLine: r.getBoundingClientRect().height <= line,"
      "          fits: th.scrollWidth <= th.clientWidth}; }).concat([{text: 'page', oneLine: true,"
      "          fits: document.documentElement.scrollWidth <= window.innerWidth}]);");
  ASSERT_EQ(headings.size(), 9u) << headings.dump();
  for (const Json& h : headings) {
    EXPECT_TRUE(h["oneLine"].get<bool>()) << h.dump();
    EXPECT_TRUE(h["fits"].get<bool>()) << h.dump();
  }
  EXPECT_NE(browser.run("return document.querySelector('#checks .note').textContent;").get<std::string>().find("503"),
            std::string::npos)
      << "the reason is there";
  keepScreenshot(browser, "-item");

  // Revoked while the cookie is in the browser: the next page shows nothing of the list.
  served.revoke("phone");
  browser.open(served.url("/"));
  const std::string text = browser.run("return document.body.textContent;").get<std::string>();
  EXPECT_NE(text.find("需要访问令牌"), std::string::npos) << text;
  EXPECT_EQ(text.find("连衣裙"), std::string::npos) << text;
}

TEST_F(WebBrowser, withoutAValidTokenNothingOfTheListShows) {
  Browser browser(served.folder.path());
  ASSERT_TRUE(browser.ready()) << "chromedriver gave no session";
  for (const std::string& path : {std::string("/"), "/?token=" + served.expired, "/?token=" + served.revoked,
                                  std::string("/item/1"), std::string("/trend")}) {
    SCOPED_TRACE(path);
    browser.open(served.url(path));
    const std::string text = browser.run("return document.body.textContent;").get<std::string>();
    EXPECT_NE(text.find("需要访问令牌"), std::string::npos) << text;
    EXPECT_EQ(text.find("连衣裙"), std::string::npos);
    EXPECT_EQ(browser.run("return document.querySelectorAll('#items, #status, #trend-chart').length;"), 0);
    EXPECT_EQ(webGet(served.url(path)).status, 401);
  }
}

}  // namespace
}  // namespace quorvane
