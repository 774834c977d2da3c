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

TEST(SearchVerdict, readsTheMarkersAndNeverTakesAFailureForIndexed) {
  const std::string count = std::string(CountStartMarker) + "36" + std::string(CountEndMarker);
  struct Case {
    const char* name;
    bool ok;
    std::string body;
    Verdict verdict;
    std::string countText;
  } cases[] = {
      {"not found", true, "<p>抱歉哦！没有找到相关宝贝</p>", Verdict::NotIndexed, ""},
      {"not found wins over count markers", true, "抱歉哦！没有找到 " + count, Verdict::NotIndexed, ""},
      {"count", true, "<a href=\"x&" + count + "<b>", Verdict::Indexed, "36"},
      {"start marker without end marker", true, std::string(CountStartMarker) + "36 件", Verdict::Indexed, ""},
      {"neither marker (a captcha page)", true, "<form>请输入验证码</form>", Verdict::Failed, ""},
      {"empty answer", true, "", Verdict::Failed, ""},
      {"failed fetch with markers in its error page", false, count, Verdict::Failed, ""},
  };
  for (const Case& c : cases) {
    WebAnswer answer;
    answer.ok = c.ok;
    answer.status = c.ok ? 200 : 500;
    answer.body = c.body;
    const SearchOutcome o = classifySearchAnswer(answer);
    EXPECT_EQ(o.verdict, c.verdict) << c.name;
    EXPECT_EQ(o.countText, c.countText) << c.name;
  }
}

TEST_F(SearchAgainstSite, eachKindOfAnswerGivesItsVerdict) {
  site.setSlowDelay(std::chrono::milliseconds(50));
  struct Case {
    const char* title;
    Verdict verdict;
    const char* countText;
  } cases[] = {
      {"连衣裙 韩版", Verdict::Indexed, "36"},
      {"唯一的裙子", Verdict::Indexed, "1"},
      {"未收录的裙子", Verdict::NotIndexed, ""},
      {"慢 裙子", Verdict::Indexed, "36"},
      {"错误", Verdict::Failed, ""},
      {"验证", Verdict::Failed, ""},
      {"缺尾", Verdict::Indexed, ""},
  };
  for (const Case& c : cases) {
    const SearchOutcome o = searchTitle(c.title);
    EXPECT_EQ(o.verdict, c.verdict) << c.title;
    EXPECT_EQ(o.countText, c.countText) << c.title;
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
  EXPECT_EQ(searchTitle("连衣裙").verdict, Verdict::Failed);
}

}  // namespace
}  // namespace quorvane
