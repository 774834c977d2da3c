#include "query/web_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "query/cookie_store.h"
#include "query/text.h"
#include "support/capture_server.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

using testing::CaptureServer;
using Lines = std::vector<std::string>;

constexpr const char* kAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
constexpr const char* kAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

class WebAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    webGlobalInit();
    clearCookiesForTesting();
  }
  void TearDown() override { clearCookiesForTesting(); }
};

TEST_F(WebAccess, getSendsTheBrowserLinesInOrderWithTheCompletedAddressAsReferer) {
  CaptureServer server;
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // No scheme, blanks (ASCII and full-width) around it.
  const std::string body = 网页_访问("  " + hostPort + "/a?b=c\xE3\x80\x80");
  EXPECT_EQ(body, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const Lines expected = {
      "GET /a?b=c HTTP/1.1",   "Host: " + hostPort, kAgent, kAccept, "Referer: http://" + hostPort + "/a?b=c",
      "Accept-Language: zh-cn"};
  EXPECT_EQ(CaptureServer::lines(server.requests()[0]), expected);
}

TEST_F(WebAccess, headerBlockKeepsTheCallersLinesAddsOnlyMissingDefaultsAndPutsTheCookieLast) {
  struct Case {
    const char* name;
    int method;
    const char* extraHeaders;
    const char* postData;
    const char* cookies;
    Lines expectedAfterAgent;  // "{referer}" stands for the completed address
    const char* expectedBody;
  } cases[] = {
      {"callers accept-language in another case stays alone",
       0,
       "X-Shop: 7\r\naccept-language: en\r\n",
       "",
       "",
       {"X-Shop: 7", "accept-language: en", kAccept, "Referer: {referer}"},
       ""},
      {"callers referer and accept are not doubled",
       0,
       "Referer: http://elsewhere/\r\nACCEPT: text/html\r\n",
       "",
       "",
       {"Referer: http://elsewhere/", "ACCEPT: text/html", "Accept-Language: zh-cn"},
       ""},
      {"get with cookies",
       0,
       "",
       "",
       "a=1; b=2",
       {kAccept, "Referer: {referer}", "Accept-Language: zh-cn", "Cookie: a=1; b=2"},
       ""},
      {"post with data and cookies",
       1,
       "",
       "k=%E5%AE%9D&x=1",
       "c=3",
       {kAccept, "Referer: {referer}", "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
        "Content-Length: 15", "Cookie: c=3"},
       "k=%E5%AE%9D&x=1"},
      {"post without data sends no body lines",
       1,
       "",
       "",
       "",
       {kAccept, "Referer: {referer}", "Accept-Language: zh-cn"},
       ""},
  };
  for (const Case& c : cases) {
    CaptureServer server;
    const std::string address = server.url("/form");
    网页_访问(address, c.method, "", c.extraHeaders, c.postData, c.cookies);
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    const std::string request = server.requests()[0];
    Lines expected = {std::string(c.method == 1 ? "POST" : "GET") + " /form HTTP/1.1",
                      "Host: 127.0.0.1:" + std::to_string(server.port()), kAgent};
    for (std::string line : c.expectedAfterAgent) {
      if (line == "Referer: {referer}") line = "Referer: " + address;
      expected.push_back(line);
    }
    EXPECT_EQ(CaptureServer::lines(request), expected) << c.name;
    EXPECT_EQ(CaptureServer::body(request), c.expectedBody) << c.name;
  }
}

TEST_F(WebAccess, namedProxyReceivesTheRequestForAnotherHost) {
  CaptureServer proxy([](const std::string&) { return CaptureServer::answer("via proxy"); });
  // Spaces in the proxy text are ignored; the far host is never resolved or reached.
  const std::string proxyText = " 127.0.0.1 :" + std::to_string(proxy.port()) + " ";
  EXPECT_EQ(网页_访问("http://shop.invalid:8080/p?q=1", 0, proxyText), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  const Lines lines = CaptureServer::lines(proxy.requests()[0]);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET http://shop.invalid:8080/p?q=1 HTTP/1.1");
  EXPECT_EQ(lines[1], "Host: shop.invalid:8080");
}

TEST_F(WebAccess, emptyProxyGoesDirectWhateverTheEnvironmentNames) {
  CaptureServer proxy;
  CaptureServer site([](const std::string&) { return CaptureServer::answer("direct"); });
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
  const std::string body = 网页_访问(site.url("/x"), 0, "   ");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(WebAccess, cookieSetByOneAnswerIsSentByLaterCallsToThatHostOnly) {
  CaptureServer site([](const std::string& request) {
    if (request.starts_with("GET /login")) {
      return CaptureServer::answer("in", "Set-Cookie: id=5; path=/\r\nSet-Cookie: cart=9; path=/shop\r\n");
    }
    if (request.starts_with("GET /logout")) {
      return CaptureServer::answer("out", "Set-Cookie: id=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/\r\n");
    }
    return CaptureServer::answer("page");
  });
  std::string headers;
  网页_访问(site.url("/login"), 0, "", "", "", "", 0, &headers);
  EXPECT_NE(headers.find("Set-Cookie: id=5; path=/\r\n"), std::string::npos) << headers;

  网页_访问(site.url("/shop/list"), 0, "", "", "", "mine=1");
  网页_访问(site.url("/other"));
  网页_访问("localhost:" + std::to_string(site.port()) + "/other");  // another host name
  网页_访问(site.url("/logout"));
  网页_访问(site.url("/other"));

  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 6u);
  auto last = [&](int i) { return CaptureServer::lines(requests[i]).back(); };
  // One cookie line, last: the caller's cookies, then the stored ones, longest path first.
  EXPECT_EQ(last(1), "Cookie: mine=1; cart=9; id=5");
  EXPECT_EQ(last(2), "Cookie: id=5");
  EXPECT_EQ(last(3), "Accept-Language: zh-cn") << "no cookie for another host";
  EXPECT_EQ(last(5), "Accept-Language: zh-cn") << "a cookie the server expired is not sent";
}

TEST_F(WebAccess, longResponseHeadersAreReadWholeAndTheirCookiesKept) {
  const std::string filler(6000, 'x');
  CaptureServer site([&](const std::string& request) {
    if (request.starts_with("GET /first")) {
      return CaptureServer::answer("body", "X-Filler: " + filler + "\r\nSet-Cookie: late=1; path=/\r\n");
    }
    return CaptureServer::answer("again");
  });
  std::string headers;
  EXPECT_EQ(网页_访问(site.url("/first"), 0, "", "", "", "", 0, &headers), "body");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers.substr(0, 40);
  EXPECT_NE(headers.find(filler), std::string::npos);
  EXPECT_NE(headers.find("Set-Cookie: late=1; path=/\r\n"), std::string::npos);
  网页_访问(site.url("/second"));
  EXPECT_EQ(CaptureServer::lines(site.requests().at(1)).back(), "Cookie: late=1");
}

TEST_F(WebAccess, httpsAddressIsFetchedOverTlsOnItsOwnPort) {
  CaptureServer plain;
  const WebAnswer a = webFetch({.address = "https://127.0.0.1:" + std::to_string(plain.port()) + "/secure"});
  EXPECT_FALSE(a.ok);
  ASSERT_EQ(plain.requests().size(), 1u);
  const std::string first = plain.requests()[0];
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x16) << "a TLS handshake, never a plain GET";
}

TEST_F(WebAccess, redirectsAreFollowedWithTheCookiesTheyCarry) {
  CaptureServer site([](const std::string& request) {
    if (request.starts_with("POST /submit")) {
      return CaptureServer::answer("", "Location: /done\r\nSet-Cookie: step=1; path=/\r\n", 302);
    }
    if (request.starts_with("POST /keep")) return CaptureServer::answer("", "Location: /kept\r\n", 307);
    return CaptureServer::answer("final");
  });
  WebAnswer a = webFetch({.address = site.url("/submit"), .method = 1, .postData = "a=1"});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "final");
  a = webFetch({.address = site.url("/keep"), .method = 1, .postData = "b=2"});
  EXPECT_EQ(a.body, "final");

  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  // 302 after a POST: a GET without body lines, with the cookie the 302 set.
  const Lines afterPost = CaptureServer::lines(requests[1]);
  EXPECT_EQ(afterPost.front(), "GET /done HTTP/1.1");
  EXPECT_EQ(afterPost.back(), "Cookie: step=1");
  for (const std::string& line : afterPost) EXPECT_FALSE(line.starts_with("Content-")) << line;
  // 307 repeats the POST with its body.
  EXPECT_EQ(CaptureServer::lines(requests[3]).front(), "POST /kept HTTP/1.1");
  EXPECT_EQ(CaptureServer::body(requests[3]), "b=2");
}

TEST_F(WebAccess, answersAreDecodedAsAsked) {
  struct Case {
    const char* name;
    std::string bytes;
    int decoding;
    std::string expected;
  } cases[] = {
      {"utf-8 kept", "宝贝", kDecodeUtf8, "宝贝"},
      {"invalid utf-8 replaced",
       "a\xFF"
       "b",
       kDecodeUtf8,
       "a\xEF\xBF\xBD"
       "b"},
      {"text ends at its first zero byte", std::string("ab\0cd", 5), kDecodeUtf8, "ab"},
      {"big5 to simplified", "\xB3\xE6\xA4\x40", kDecodeBig5, "单一"},  // 單一
      {"raw bytes as they came", std::string("a\xFF\0b", 4), kDecodeNone, std::string("a\xFF\0b", 4)},
      {"unknown decoding acts as raw", "a\xFF", 7, "a\xFF"},
  };
  for (const Case& c : cases) {
    CaptureServer site([&](const std::string&) { return CaptureServer::answer(c.bytes); });
    EXPECT_EQ(网页_访问(site.url("/"), 0, "", "", "", "", c.decoding), c.expected) << c.name;
  }
}

TEST_F(WebAccess, failuresAreReportedAsFailures) {
  CaptureServer failing([](const std::string&) { return CaptureServer::answer("busy", "", 503); });
  WebAnswer a = webFetch({.address = failing.url("/")});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "busy");

  a = webFetch({.address = "http://127.0.0.1:1/"});  // nothing listens there
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(网页_访问("http://127.0.0.1:1/"), "");
}

TEST_F(WebAccess, aSiteThatNeverAnswersTimesOut) {
  setWebTimeoutsForTesting(std::chrono::milliseconds(1000), std::chrono::milliseconds(300));
  {
    CaptureServer silent([](const std::string&) { return std::string(); });
    const WebAnswer a = webFetch({.address = silent.url("/")});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, 0);
  }
  setWebTimeoutsForTesting({}, {});
}

TEST_F(WebAccess, manyThreadsFetchAtOnceAndShareTheCookieStore) {
  standin::StandinSite site;
  ASSERT_GT(site.start(), 0);
  constexpr int kThreads = 8, kFetches = 6;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFetches; ++i) {
        const std::string address =
            i % 2 ? site.baseUrl() + "/news"
                  : site.baseUrl() + "/search?searchKey=" + Text_UrlEncode("t" + std::to_string(t));
        const WebAnswer a = webFetch({.address = address, .cookies = "t=" + std::to_string(t), .decoding = 1});
        if (a.ok && (a.body.find("最新动态") != std::string::npos || a.body.find("宝贝") != std::string::npos)) good++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kFetches);
}

TEST(CookieStore, sendsACookieOnlyWhereItsDomainPathAndSchemeAllow) {
  StoredCookie c;
  ASSERT_TRUE(parseCookieListLine("#HttpOnly_.Shop.Example.com\tTRUE\t/cart\tTRUE\t0\tid\t5; x", c));
  EXPECT_EQ(c.domain, "shop.example.com");
  EXPECT_EQ(c.value, "5; x");
  StoredCookie expired;
  ASSERT_TRUE(parseCookieListLine("old.example.com\tFALSE\t/\tFALSE\t1000\tgone\t1", expired));
  EXPECT_FALSE(parseCookieListLine("no tabs here", c));

  CookieStore store;
  store.merge({c, expired}, {}, "shop.example.com");
  struct Case {
    const char* host;
    const char* path;
    bool https;
    bool sent;
  } cases[] = {
      {"shop.example.com", "/cart", true, true},      {"m.shop.example.com", "/cart/1", true, true},
      {"shop.example.com", "/cart", false, false},  // secure cookie over plain HTTP
      {"shop.example.com", "/cartoon", true, false},  {"example.com", "/cart", true, false},
      {"evilshop.example.com", "/cart", true, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(store.valueFor(k.host, k.path, k.https), k.sent ? "id=5; x" : "") << k.host << k.path;
  }
  EXPECT_EQ(store.valueFor("old.example.com", "/", false), "") << "expired";
}

TEST(UrlParts, hostPathAndPortFollowTheAddress) {
  struct Case {
    const char* address;
    const char* host;
    const char* path;
    int port;
  } cases[] = {
      {"http://Shop.Example.com:8080/a?b=c", "shop.example.com", "/a?b=c", 8080},
      {"http://host", "host", "/", 80},
      {"host/x", "host", "/x", 80},
      {"http://host:abc/", "host", "/", 0},
      {"https://secure.example.com/pay", "secure.example.com", "/pay", 443},
      {"https://secure.example.com:8443", "secure.example.com", "/", 8443},
      {"http://host:8080?x=1", "host", "/", 8080},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Url_Host(c.address), c.host) << c.address;
    EXPECT_EQ(Url_Path(c.address), c.path) << c.address;
    EXPECT_EQ(Url_Port(c.address), c.port) << c.address;
  }
}

}  // namespace
}  // namespace quorvane
