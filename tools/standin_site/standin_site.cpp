#include "tools/standin_site/standin_site.h"

#include <httplib.h>

#include <algorithm>

#include "core/version.h"
#include "query/search_site.h"
#include "query/text.h"
#include "tools/standin_site/zip_builder.h"

namespace quorvane::standin {
namespace {

// A parameter text as the maker writes it: version | switch | update server in two parts |
// four unread fields | manual download page.
std::string params(const char* version, const char* serviceSwitch) {
  return std::string(version) + "|" + serviceSwitch + "|{base}|update/|||||{base}help|";
}

// The updater program: it leaves its mark and, as a real updater does, ends the
// program that started it (the one running in its folder) before that program
// could offer the manual download.
constexpr const char* kDemoUpdaterScript =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")\" || exit 1\n"
    "date > m_update_ran.txt\n"
    "here=$(pwd -P)\n"
    "for p in $(pgrep -x quorvane); do\n"
    "  [ \"$(readlink /proc/$p/cwd)\" = \"$here\" ] && kill \"$p\"\n"
    "done\n"
    "exit 0\n";

// A ZIP archive holding an updater program: a shell script that leaves a
// marker file beside itself, so a test can see it was started.
std::string buildUpdateArchive() {
  // Data that does not compress, so the archive is big enough to arrive in visible steps.
  std::string data(32 * 1024, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return buildZip({
      {kUpdaterProgramName, kDemoUpdaterScript, "", 0755},
      {"更新说明.txt", "Quorvane 新版说明：收录查询更稳定。\r\n", "", 0644},
      {"data/module.bin", data, "", 0644},
  });
}

const std::vector<Scenario> kScenarios = {
    {"ready", "normal start on the operation panel", "0|", params("{current}", "1"), params("{current}", "1")},
    {"ready-tab1", "normal start on the help tab", "1|", params("{current}", "1"), params("{current}", "1")},
    {"current-version", "this version: no update, normal start", "0|", params("{current}", "1"), std::nullopt},
    {"update", "a newer version: hand-over to the updater (archive signed with the demo key)", "0|",
     params("{newer}", "1"), std::nullopt},
    {"suspended", "service switched off: message, then the program ends", "0|", params("{current}", "0"), std::nullopt},
    {"suspended-newer", "switched off and a newer version: the switch wins", "0|", params("{newer}", "0"),
     std::nullopt},
    {"update-broken", "a newer version, but the update archive cannot be downloaded", "0|",
     "{newer}|1|{base}|gone/|||||{base}help|", std::nullopt},
    {"update-broken-local-page", "as update-broken, with a local file where the manual page belongs", "0|",
     "{newer}|1|{base}|gone/|||||file:///etc/passwd|", std::nullopt},
    {"update-forged", "a newer version, but the archive is signed by a key nobody trusts: refused", "0|",
     params("{newer}", "1"), std::nullopt, std::chrono::milliseconds(0), ArchiveSigner::OtherKey},
    {"update-short", "a newer version with fewer fields than the updater needs", "0|", "{newer}|1|", std::nullopt},
    {"unreachable", "second page and fallback page fail: panel stays locked", "0|", std::nullopt, std::nullopt},
    {"fallback", "second page fails, the GBK fallback page stands in", "1|", std::nullopt,
     "{current}|1|{base}|update/|备用论坛||||{base}help|"},
    {"no-bar", "marked texts without \"|\": counts as unreachable", "0", "{current}", "{current}"},
    {"trailing-bar", "second page text \"{current}|\": one field, no empty switch", "0|", "{current}|", std::nullopt},
    {"no-first", "first page fails: the panel opens on tab 0", std::nullopt, params("{current}", "1"), std::nullopt},
    {"slow-pages", "every parameter page takes two seconds", "0|", params("{current}", "1"), params("{current}", "1"),
     std::chrono::milliseconds(2000)},
    {"blocking", "normal start; after 3 searches the search refuses the next 5 (429): the checks slow down", "0|",
     params("{current}", "1"), std::nullopt, std::chrono::milliseconds(0), ArchiveSigner::DemoKey,
     SearchTrouble::Refusing, 3, 5},
    {"site-broken", "normal start; after 8 searches the search finds nothing at all: no drop is told", "0|",
     params("{current}", "1"), std::nullopt, std::chrono::milliseconds(0), ArchiveSigner::DemoKey,
     SearchTrouble::NothingFound, 8, -1},
    {"site-changed", "normal start; after 8 searches the result pages have renamed markers", "0|",
     params("{current}", "1"), std::nullopt, std::chrono::milliseconds(0), ArchiveSigner::DemoKey,
     SearchTrouble::MarkersRenamed, 8, -1},
};

const std::vector<SearchRule> kSearchRules = {
    {"未收录", "not found (the page also lists related goods)"},
    {"唯一", "found with the count 1"},
    {"慢", "slow answer, then found"},
    {"错误", "HTTP status 500 (the error page still holds the count markers)"},
    {"验证", "a captcha-like page without any marker"},
    {"缺尾", "the count start marker without its end marker"},
    {"会掉", "found at its first search, not found at every later one (drops out)"},
    {"偶尔", "found, except at its second search (a one-off miss)"},
    {"登录", "a redirect to the login page"},
    {"限流", "HTTP status 429 (too many requests)"},
};

std::string htmlPage(const std::string& title, const std::string& body, const char* charset = "utf-8") {
  return "<!DOCTYPE html><html><head><meta charset=\"" + std::string(charset) + "\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

// A link to the goods search that names a count: what the count markers frame.
std::string countLink(const std::string& key, const std::string& count) {
  return "<a href=\"/search?searchKey=" + key + "&" + std::string(CountStartMarker) + count +
         std::string(CountEndMarker);
}

std::string countPage(const std::string& title, const std::string& count) {
  return htmlPage("美丽说 - " + title, "<div class=\"search-nav\">" + countLink("x", count) +
                                           "</div><ul class=\"goods\"><li>" + title + "</li></ul>");
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

const std::string& updateArchive() {
  static const std::string archive = buildUpdateArchive();
  return archive;
}

const std::vector<Scenario>& scenarios() { return kScenarios; }

const Scenario* findScenario(std::string_view name) {
  for (const Scenario& s : kScenarios) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

const std::vector<SearchRule>& searchRules() { return kSearchRules; }

StandinSite::StandinSite(std::string scenario) : m_scenario(findScenario(scenario)) {
  if (!m_scenario) m_scenario = &kScenarios.front();
  setSearchTrouble(m_scenario->trouble, m_scenario->troubleAfter, m_scenario->troubleFor);
}

StandinSite::~StandinSite() { stop(); }

std::string StandinSite::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

bool StandinSite::setScenario(std::string_view name) {
  const Scenario* s = findScenario(name);
  if (!s) return false;
  {
    std::lock_guard lock(m_mutex);
    m_scenario = s;
  }
  setSearchTrouble(s->trouble, s->troubleAfter, s->troubleFor);
  return true;
}

void StandinSite::setSearchTrouble(SearchTrouble trouble, int after, int count) {
  std::lock_guard lock(m_mutex);
  m_trouble = trouble;
  m_troubleAfter = after;
  m_troubleFor = count;
}

void StandinSite::setSlowDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_slowDelay = delay;
}

void StandinSite::setSignatureFile(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_signatureFileSet = true;
  m_signatureFile = std::move(text);
}

void StandinSite::setSignatureDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_signatureDelay = delay;
}

int StandinSite::signatureRequests() const {
  std::lock_guard lock(m_mutex);
  return m_signatureRequests;
}

void StandinSite::setBeforeParameterPage(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_beforeParameterPage = std::move(hook);
}

std::vector<std::string> StandinSite::searchTargets() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> targets;
  for (const SearchRequest& r : m_searches) targets.push_back(r.target);
  return targets;
}

std::vector<std::chrono::steady_clock::time_point> StandinSite::searchArrivals() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (const SearchRequest& r : m_searches) arrivals.push_back(r.arrived);
  return arrivals;
}

int StandinSite::start(int port) {
  stop();
  m_server = std::make_unique<httplib::Server>();
  // Address reuse only: with the library's default port sharing a second site
  // could listen on the same port and the two would answer at random.
  m_server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes();
  m_port =
      port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (m_port <= 0) {
    m_server.reset();
    m_port = -1;
    return -1;
  }
  m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
  // stop() only reaches a server whose accept loop has begun.
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return m_port;
}

void StandinSite::stop() {
  if (!m_server) return;
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  m_server.reset();
}

void StandinSite::setArchiveDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_archiveDelay = delay;
}

std::string StandinSite::marked(const std::optional<std::string>& text) const {
  std::string t = *text;
  replaceAll(t, "{base}", baseUrl() + "/");
  replaceAll(t, "{current}", std::to_string(kVersionNumber));
  replaceAll(t, "{newer}", std::to_string(kVersionNumber + 1));
  return "<p>软件参数，请勿修改</p><div>开始喽" + t + "结束喽</div><p>页尾</p>";
}

std::vector<std::string> StandinSite::requestedPaths() const {
  std::lock_guard lock(m_mutex);
  return m_paths;
}

void StandinSite::routes() {
  httplib::Server& s = *m_server;
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(m_mutex);
    m_paths.push_back(req.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/passport/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(htmlPage("登录",
                             "<form action=\"/passport/login\">账号 <input name=\"u\"> 密码 "
                             "<input type=\"password\" name=\"p\"></form>"),
                    "text/html; charset=utf-8");
  });

  s.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string title = req.get_param_value("searchKey");
    std::chrono::milliseconds slow;
    int earlierSearches = 0;
    SearchTrouble trouble = SearchTrouble::None;
    {
      std::lock_guard lock(m_mutex);
      m_searches.push_back({req.target, std::chrono::steady_clock::now()});
      slow = m_slowDelay;
      earlierSearches = m_searchesOfTitle[title]++;
      if (m_troubleAfter > 0) {
        --m_troubleAfter;
      } else if (m_troubleFor != 0) {
        trouble = m_trouble;
        if (m_troubleFor > 0) --m_troubleFor;
      }
    }
    res.set_header("Set-Cookie", "MEILISHUO_GLOBAL_KEY=standin" + std::to_string(m_port) + "; path=/");
    const auto has = [&](const char* word) { return title.find(word) != std::string::npos; };
    const auto nothingFound = [&] {
      return htmlPage("美丽说", "<div class=\"empty\">" + std::string(NotFoundMarker) + "与“" + title +
                                    "”相关的宝贝</div><h3>相关推荐</h3>" + countLink("y", "12"));
    };
    std::string page;
    if (trouble == SearchTrouble::Refusing) {
      res.status = 429;
      page = htmlPage("请稍后再试", "<p>访问太频繁，请稍后再试</p>");
    } else if (trouble == SearchTrouble::NothingFound) {
      page = nothingFound();
    } else if (trouble == SearchTrouble::MarkersRenamed) {
      page = htmlPage("美丽说 - " + title, "<div class=\"result-count\">共 36 件</div><ul><li>" + title + "</li></ul>");
    } else if (has("未收录") || (has("会掉") && earlierSearches > 0) || (has("偶尔") && earlierSearches == 1)) {
      page = nothingFound();
    } else if (has("唯一")) {
      page = countPage(title, "1");
    } else if (has("错误")) {
      res.status = 500;
      page = countPage(title, "36");
    } else if (has("验证")) {
      page = htmlPage("安全验证", "<form>请输入验证码：<input name=\"code\"></form>");
    } else if (has("登录")) {
      res.status = 302;
      res.set_header("Location", "/passport/login?from=search");
    } else if (has("限流")) {
      res.status = 429;
      page = htmlPage("请稍后再试", "<p>访问太频繁，请稍后再试</p>");
    } else if (has("缺尾")) {
      page = htmlPage("美丽说", "<a href=\"/search?searchKey=x&" + std::string(CountStartMarker) + "36 件商品</a>");
    } else {
      if (has("慢")) std::this_thread::sleep_for(slow);
      page = countPage(title, "36");
    }
    res.set_content(page, "text/html; charset=utf-8");
  });

  const auto parameterPage = [this](std::optional<std::string> Scenario::*page, bool gbk) {
    return [this, page, gbk](const httplib::Request&, httplib::Response& res) {
      std::function<void()> before;
      const Scenario* scenario;
      {
        std::lock_guard lock(m_mutex);
        before = m_beforeParameterPage;
        scenario = m_scenario;
      }
      if (before) before();
      if (scenario->pageDelay.count() > 0) std::this_thread::sleep_for(scenario->pageDelay);
      const std::optional<std::string>& text = scenario->*page;
      if (!text) {
        res.status = 404;
        res.set_content(htmlPage("404", "页面不存在"), "text/html; charset=utf-8");
        return;
      }
      res.set_header("Set-Cookie", "blog_visit=1; path=/");
      const std::string html = htmlPage("参数", marked(text), gbk ? "gbk" : "utf-8");
      if (gbk) {
        res.set_content(utf8ToGbk(html), "text/html; charset=gbk");
      } else {
        res.set_content(html, "text/html; charset=utf-8");
      }
    };
  };
  s.Get("/param/page1", parameterPage(&Scenario::page1, false));
  s.Get("/param/page2", parameterPage(&Scenario::page2, false));
  s.Get("/param/fallback", parameterPage(&Scenario::fallback, true));

  const auto page = [](std::string title, std::string body) {
    return [title, body](const httplib::Request&, httplib::Response& res) {
      res.set_content(htmlPage(title, "<h2>" + title + "</h2>" + body), "text/html; charset=utf-8");
    };
  };
  // The update archive, sent in four parts with a pause between them so the
  // updater's figures can be seen to move.
  s.Get(R"(/update/zujian/m_update\.zip)", [this](const httplib::Request&, httplib::Response& res) {
    const std::string& archive = updateArchive();
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(m_mutex);
      delay = m_archiveDelay;
    }
    res.set_content_provider(archive.size(), "application/zip",
                             [delay, &archive](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t part = std::max<size_t>(1, archive.size() / 4);
                               if (offset > 0) std::this_thread::sleep_for(delay);
                               sink.write(archive.data() + offset, std::min(length, part));
                               return true;
                             });
  });

  s.Get(R"(/update/zujian/m_update\.zip\.sig)", [this](const httplib::Request&, httplib::Response& res) {
    std::optional<std::string> file;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(m_mutex);
      ++m_signatureRequests;
      file = m_signatureFileSet ? m_signatureFile : signatureFileFor(updateArchive(), m_scenario->signer);
      delay = m_signatureDelay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!file) {
      res.status = 404;
      res.set_content(htmlPage("404", "页面不存在"), "text/html; charset=utf-8");
      return;
    }
    res.set_content(*file, "text/plain");
  });

  s.Get("/home", page("Tarnwick", "<p>Tarnwick 网店工具。</p>"));
  s.Get("/help", page("Quorvane 使用帮助", "<p>导入宝贝全称，点击查询收录即可。</p>"));
  s.Get("/news",
        page("Quorvane 最新动态", "<p>Quorvane V" + std::string(kVersionText) + " 发布：收录查询更准确。</p>"));
  s.Get(R"(/chat/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(htmlPage("在线客服", "<p>客服 " + req.matches[1].str() + " 号为您服务</p>"),
                    "text/html; charset=utf-8");
  });
  s.Get(R"(/product/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(htmlPage("Tarnwick 产品", "<p>产品线 " + req.matches[1].str() + "</p>"),
                    "text/html; charset=utf-8");
  });
}

}  // namespace quorvane::standin
