#include "query/inclusion_check.h"

#include <gtest/gtest.h>

#include "core/addresses.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

class SearchAgainstSite : public ::testing::Test {
 protected:
  void SetUp() override {
    webGlobalInit();
    ASSERT_GT(site.start(), 0);
    saved = addresses();
    Addresses a = saved;
    a.site = site.baseUrl();
    setAddressesForTesting(a);
  }
  void TearDown() override { setAddressesForTesting(saved); }
  standin::StandinSite site;
  Addresses saved;
};

TEST(SearchAddress, spacesBecomePlusAndEveryByteIsEscaped) {
  const Addresses saved = addresses();
  Addresses a = saved;
  a.site = "http://shop.test";
  setAddressesForTesting(a);
  EXPECT_EQ(Search_BuildAddress("连衣裙 韩版"),
            "http://shop.test/search?searchKey=%E8%BF%9E%E8%A1%A3%E8%A3%99%2B%E9%9F%A9%E7%89%88"
            "&searchType=1&filter=goods&frm=searchsuggestion");
  EXPECT_EQ(Search_BuildAddress("a+b"),
            "http://shop.test/search?searchKey=%61%2B%62&searchType=1&filter=goods&frm=searchsuggestion");
  setAddressesForTesting(saved);
}

// Each row: what the fetch gave, and what the check must make of it.
TEST(SearchVerdict, readsTheMarkersAndNeverTakesAFailureForIndexed) {
  const std::string start(CountStartMarker), end(CountEndMarker);
  const std::string count = start + "36" + end;
  const FetchFailure ok = FetchFailure::None;
  using A = AnswerClass;
  const struct Case {
    const char* name;
    FetchFailure fetch;
    long status;
    std::string body;
    Verdict verdict;
    std::string countText;
    AnswerClass answer;
  } cases[] = {
      {"not found", ok, 200, "<p>抱歉哦！没有找到相关宝贝</p>", Verdict::NotIndexed, "", A::NotIndexed},
      {"not found wins over count markers", ok, 200, "抱歉哦！没有找到 " + count, Verdict::NotIndexed, "",
       A::NotIndexed},
      {"count", ok, 200, "<a href=\"x&" + count + "<b>", Verdict::Indexed, "36", A::Indexed},
      {"count with blanks around it", ok, 200, start + " 1024 " + end, Verdict::Indexed, "1024", A::Indexed},
      {"start marker without end marker", ok, 200, start + "36 件", Verdict::Failed, "", A::Unrecognised},
      {"end marker only before the start", ok, 200, end + start + "36", Verdict::Failed, "", A::Unrecognised},
      {"no digits between the markers", ok, 200, start + end, Verdict::Failed, "", A::Unrecognised},
      {"words between the markers", ok, 200, start + "很多" + end, Verdict::Failed, "", A::Unrecognised},
      {"a number with words", ok, 200, start + "36件" + end, Verdict::Failed, "", A::Unrecognised},
      {"the longest count", ok, 200, start + "999999999999" + end, Verdict::Indexed, "999999999999", A::Indexed},
      {"a million digits", ok, 200, start + std::string(1'000'000, '7') + end, Verdict::Failed, "", A::Unrecognised},
      {"neither marker (a captcha page)", ok, 200, "<form>请输入验证码</form>", Verdict::Failed, "", A::Blocked},
      {"empty answer", ok, 200, "", Verdict::Failed, "", A::Unrecognised},
      {"error status with markers in its page", FetchFailure::HttpError, 500, count, Verdict::Failed, "", A::SiteError},
      {"no answer at all", FetchFailure::Unreachable, 0, "", Verdict::Failed, "", A::Unreachable},
      {"an answer beyond its cap", FetchFailure::TooLarge, 200, "", Verdict::Failed, "", A::Unrecognised},
  };
  for (const Case& c : cases) {
    WebAnswer answer;
    answer.failure = c.fetch;
    answer.ok = c.fetch == ok;
    answer.status = c.status;
    answer.body = c.body;
    const SearchOutcome o = classifySearchAnswer(answer);
    EXPECT_EQ(o.verdict, c.verdict) << c.name;
    EXPECT_EQ(o.countText, c.countText) << c.name;
    EXPECT_EQ(o.answer, c.answer) << c.name;
  }
}

// Pages as sites give them when they push back, and pages that only look a
// little like that: each gets the class of what it is.
TEST(SearchVerdict, blockPagesAreToldFromResultsAndFromAChangedSite) {
  const std::string count = std::string(CountStartMarker) + "36" + std::string(CountEndMarker);
  const std::string notFound = "<div class=\"empty\">" + std::string(NotFoundMarker) + "与“连衣裙”相关的宝贝</div>";
  const std::string site = "http://www.example.test";
  using A = AnswerClass;
  const struct Case {
    const char* name;
    long status;
    std::string address;  // where the answer came from, after redirects
    std::string body;
    AnswerClass answer;
    bool refusal;
  } cases[] = {
      {"a verification page", 200, site + "/search?searchKey=x",
       "<html><head><title>安全验证</title></head><body>请完成验证后继续访问</body></html>", A::Blocked, true},
      {"a captcha image", 200, site + "/search?searchKey=x",
       "<html><body><img src=\"/captcha.jpg\"><input name=\"code\"> 请输入验证码</body></html>", A::Blocked, true},
      {"a slider", 200, site + "/search?searchKey=x",
       "<html><head><title>美丽说</title></head><body><div id=\"nc_1_wrapper\">请按住滑块，拖动到最右边</div>"
       "<script src=\"//g.alicdn.com/sd/nocaptcha/nc.js\"></script></body></html>",
       A::Blocked, true},
      {"redirected to a login page", 200, site + "/user/login?redirect=%2Fsearch",
       "<html><head><title>美丽说</title></head><body>欢迎回来</body></html>", A::Blocked, true},
      {"a login form", 200, site + "/search?searchKey=x",
       "<form action=\"/auth\"><input name=\"u\"><input type=\"password\" name=\"p\"></form>", A::Blocked, true},
      {"a throttling status", 429, site + "/search?searchKey=x", "Too Many Requests", A::SiteError, true},
      {"a forbidding status", 403, site + "/search?searchKey=x", "Forbidden", A::SiteError, true},
      {"an error status on a verification page", 503, site + "/search?searchKey=x",
       "<html><head><title>访问过于频繁</title></head></html>", A::Blocked, true},
      {"a server error", 500, site + "/search?searchKey=x", "<html>Internal Server Error</html>", A::SiteError, false},
      {"an empty 200", 200, site + "/search?searchKey=x", "", A::Unrecognised, false},
      {"a result page that carries a captcha script", 200, site + "/search?searchKey=x",
       "<html><head><title>美丽说 - 连衣裙</title><script src=\"/js/captcha.js\"></script></head><body>" + count +
           "<ul class=\"goods\"></ul></body></html>",
       A::Indexed, false},
      {"a not-found page with a login link", 200, site + "/search?searchKey=x",
       notFound + "<a href=\"/user/login\">登录</a>", A::NotIndexed, false},
      {"renamed markers", 200, site + "/search?searchKey=x",
       "<html><head><title>美丽说 - 连衣裙</title></head><body><a href=\"/s?type=goods\">36 件宝贝</a>"
       "<p>很抱歉，没有找到</p></body></html>",
       A::Unrecognised, false},
      {"a title that names 安全 or 验证 in a changed page", 200, site + "/search?searchKey=x",
       "<html><head><title>儿童安全座椅 验证过的好货</title></head><body>新版页面</body></html>", A::Unrecognised,
       false},
      {"a block word far down a long changed page", 200, site + "/search?searchKey=x",
       "<html><body>" + std::string(100'000, ' ') + "验证码</body></html>", A::Unrecognised, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebAnswer answer;
    answer.ok = c.status >= 200 && c.status < 300;
    answer.failure = answer.ok ? FetchFailure::None : FetchFailure::HttpError;
    answer.status = c.status;
    answer.finalAddress = c.address;
    answer.body = c.body;
    const SearchOutcome o = classifySearchAnswer(answer);
    EXPECT_EQ(o.answer, c.answer);
    EXPECT_EQ(isRefusal(o), c.refusal);
  }
}

TEST(SearchVerdict, aFailureSaysWhyInTheShopOwnersWords) {
  SearchOutcome o;
  o.answer = AnswerClass::Unreachable;
  EXPECT_EQ(failureReasonText(o), "连不上：无法连接到网站，请检查网络后重试");
  o.answer = AnswerClass::SiteError;
  o.status = 503;
  EXPECT_EQ(failureReasonText(o), "网站错误：网站返回了错误（代码 503），请稍后再试");
  o.status = 429;
  EXPECT_EQ(failureReasonText(o), "网站错误：网站拒绝了查询（代码 429），查询太频繁时会这样，程序会自动放慢");
  o.answer = AnswerClass::Blocked;
  EXPECT_EQ(failureReasonText(o), "被拦截：网站要求验证或登录，查询太频繁时会这样，程序会自动放慢");
  o.answer = AnswerClass::Unrecognised;
  EXPECT_EQ(failureReasonText(o), "页面不认识：网站返回的页面不是搜索结果，也不是验证页面，网站可能改版了");
}

TEST(SearchVerdict, lineBreaksInATypedTitleNeverReachTheSearch) {
  EXPECT_EQ(searchableTitle("连衣裙\r\n"), "连衣裙");
  EXPECT_EQ(searchableTitle("  连衣裙\r\n韩版\n\n"), "连衣裙 韩版");
  EXPECT_EQ(searchableTitle("a\rb"), "a b");
  EXPECT_EQ(searchableTitle("\r\n"), "");
}

TEST_F(SearchAgainstSite, eachKindOfAnswerGivesItsVerdict) {
  site.setSlowDelay(std::chrono::milliseconds(50));
  struct Case {
    const char* title;
    Verdict verdict;
    const char* countText;
    AnswerClass answer;
  } cases[] = {
      {"连衣裙 韩版", Verdict::Indexed, "36", AnswerClass::Indexed},
      {"唯一的裙子", Verdict::Indexed, "1", AnswerClass::Indexed},
      {"未收录的裙子", Verdict::NotIndexed, "", AnswerClass::NotIndexed},
      {"慢 裙子", Verdict::Indexed, "36", AnswerClass::Indexed},
      {"错误", Verdict::Failed, "", AnswerClass::SiteError},
      {"验证", Verdict::Failed, "", AnswerClass::Blocked},
      {"缺尾", Verdict::Failed, "", AnswerClass::Unrecognised},
  };
  for (const Case& c : cases) {
    const SearchOutcome o = searchTitle(c.title);
    EXPECT_EQ(o.verdict, c.verdict) << c.title;
    EXPECT_EQ(o.countText, c.countText) << c.title;
    EXPECT_EQ(o.answer, c.answer) << c.title;
  }
  ASSERT_FALSE(site.searchTargets().empty());
  EXPECT_EQ(site.searchTargets().front(),
            "/search?searchKey=%E8%BF%9E%E8%A1%A3%E8%A3%99%2B%E9%9F%A9%E7%89%88&searchType=1&filter=goods"
            "&frm=searchsuggestion");
}

TEST_F(SearchAgainstSite, unreachableSiteIsAFailedCheck) {
  Addresses a = addresses();
  a.site = "http://127.0.0.1:1";
  setAddressesForTesting(a);
  const SearchOutcome o = searchTitle("连衣裙");
  EXPECT_EQ(o.verdict, Verdict::Failed);
  EXPECT_EQ(o.answer, AnswerClass::Unreachable);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A second demo must not answer on the first one's port.
TEST(StandinSite, aSecondSiteCannotTakeAPortInUse) {
  standin::StandinSite first, second;
  const int port = first.start(0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(second.start(port), -1);
}

}  // namespace
}  // namespace quorvane
