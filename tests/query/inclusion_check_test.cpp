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
  const struct Case {
    const char* name;
    FetchFailure fetch;
    long status;
    std::string body;
    Verdict verdict;
    std::string countText;
    FailureReason reason;
  } cases[] = {
      {"not found", ok, 200, "<p>抱歉哦！没有找到相关宝贝</p>", Verdict::NotIndexed, "", FailureReason::None},
      {"not found wins over count markers", ok, 200, "抱歉哦！没有找到 " + count, Verdict::NotIndexed, "",
       FailureReason::None},
      {"count", ok, 200, "<a href=\"x&" + count + "<b>", Verdict::Indexed, "36", FailureReason::None},
      {"count with blanks around it", ok, 200, start + " 1024 " + end, Verdict::Indexed, "1024", FailureReason::None},
      {"start marker without end marker", ok, 200, start + "36 件", Verdict::Failed, "", FailureReason::NotResultPage},
      {"end marker only before the start", ok, 200, end + start + "36", Verdict::Failed, "",
       FailureReason::NotResultPage},
      {"no digits between the markers", ok, 200, start + end, Verdict::Failed, "", FailureReason::NotResultPage},
      {"words between the markers", ok, 200, start + "很多" + end, Verdict::Failed, "", FailureReason::NotResultPage},
      {"a number with words", ok, 200, start + "36件" + end, Verdict::Failed, "", FailureReason::NotResultPage},
      {"the longest count", ok, 200, start + "999999999999" + end, Verdict::Indexed, "999999999999",
       FailureReason::None},
      {"a million digits", ok, 200, start + std::string(1'000'000, '7') + end, Verdict::Failed, "",
       FailureReason::NotResultPage},
      {"neither marker (a captcha page)", ok, 200, "<form>请输入验证码</form>", Verdict::Failed, "",
       FailureReason::NotResultPage},
      {"empty answer", ok, 200, "", Verdict::Failed, "", FailureReason::NotResultPage},
      {"error status with markers in its page", FetchFailure::HttpError, 500, count, Verdict::Failed, "",
       FailureReason::SiteError},
      {"no answer at all", FetchFailure::Unreachable, 0, "", Verdict::Failed, "", FailureReason::Unreachable},
      {"an answer beyond its cap", FetchFailure::TooLarge, 200, "", Verdict::Failed, "", FailureReason::NotResultPage},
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
    if (c.verdict == Verdict::Failed) {
      EXPECT_EQ(o.reason, c.reason) << c.name;
    }
  }
}

TEST(SearchVerdict, aFailureSaysWhyInTheShopOwnersWords) {
  SearchOutcome o;
  o.reason = FailureReason::Unreachable;
  EXPECT_EQ(failureReasonText(o), "无法连接到网站，请检查网络后重试");
  o.reason = FailureReason::SiteError;
  o.status = 503;
  EXPECT_EQ(failureReasonText(o), "网站返回了错误（代码 503），请稍后再试");
  o.reason = FailureReason::NotResultPage;
  EXPECT_EQ(failureReasonText(o), "网站返回的不是搜索结果（可能是验证页面），请放慢查询频率后再试");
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
    FailureReason reason;
  } cases[] = {
      {"连衣裙 韩版", Verdict::Indexed, "36", FailureReason::None},
      {"唯一的裙子", Verdict::Indexed, "1", FailureReason::None},
      {"未收录的裙子", Verdict::NotIndexed, "", FailureReason::None},
      {"慢 裙子", Verdict::Indexed, "36", FailureReason::None},
      {"错误", Verdict::Failed, "", FailureReason::SiteError},
      {"验证", Verdict::Failed, "", FailureReason::NotResultPage},
      {"缺尾", Verdict::Failed, "", FailureReason::NotResultPage},
  };
  for (const Case& c : cases) {
    const SearchOutcome o = searchTitle(c.title);
    EXPECT_EQ(o.verdict, c.verdict) << c.title;
    EXPECT_EQ(o.countText, c.countText) << c.title;
    EXPECT_EQ(o.reason, c.reason) << c.title;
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
  EXPECT_EQ(o.reason, FailureReason::Unreachable);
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
