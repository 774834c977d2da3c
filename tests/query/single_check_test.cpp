// The single and the precise check against the stand-in site, with no window:
// the recording services stand for it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/addresses.h"
#include "query/inclusion_check.h"
#include "support/recording_services.h"
#include "support/site_support.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

class SingleCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(site.start(), 0);
    site.setSlowDelay(std::chrono::milliseconds(100));
    setAddressesForTesting(testing::addressesOn(site.baseUrl()));
  }
  void TearDown() override { setAddressesForTesting(testing::closedAddresses()); }
  // Types the title, presses the button and waits for the check to end.
  std::string check(const std::string& title, void (*button)() = Check_Start) {
    services().setText(Ctl::编辑框_标题, title);
    button();
    EXPECT_TRUE(s.pumpUntil([] { return runningWorkers() == 0; }, 15000));
    return services().text(Ctl::编辑框_显示);
  }
  standin::StandinSite site;
  testing::RecordingServices s;
};

TEST_F(SingleCheck, writesTheVerdictOfEachAnswer) {
  const std::string running = "正在查询...\r\n";
  const std::string indexed = "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：";
  const std::string blocked = "查询失败（被拦截）：网站要求验证或登录，查询太频繁时会这样，程序会自动放慢\r\n";
  const std::string unrecognised =
      "查询失败（页面不认识）：网站返回的页面不是搜索结果，也不是验证页面，网站可能改版了\r\n";
  struct Case {
    const char* title;
    std::string display;
  } cases[] = {
      {"连衣裙 未收录", running + "真遗憾...这个宝贝木有被收录哦\r\n"},
      {"唯一的连衣裙", running + indexed + "1"},
      {"  连衣裙 韩版  ", running + indexed + "36 [建议您进行精准核对哦]"},
      {"慢 连衣裙", running + indexed + "36 [建议您进行精准核对哦]"},
      {"连衣裙 韩版\r\n", running + indexed + "36 [建议您进行精准核对哦]"},  // pasted with its line end
      {"缺尾", running + unrecognised},
      {"验证", running + blocked},
      {"错误", running + "查询失败（网站错误）：网站返回了错误（代码 500），请稍后再试\r\n"},
  };
  for (const Case& c : cases) {
    services().setText(Ctl::编辑框_显示, "上一次的结果\r\n");
    EXPECT_EQ(check(c.title), c.display) << c.title;
  }
  EXPECT_TRUE(s.messages.empty());
  // The trimmed title's inner space arrives as %2B, every byte escaped.
  const auto targets = site.searchTargets();
  EXPECT_NE(std::find(targets.begin(), targets.end(),
                      "/search?searchKey=%E8%BF%9E%E8%A1%A3%E8%A3%99%2B%E9%9F%A9%E7%89%88&searchType=1&filter=goods"
                      "&frm=searchsuggestion"),
            targets.end());
}

// Pressed again while a slow answer is on its way: only the latest check's
// answer shows, on its own lines, never the earlier title's answer under it.
TEST_F(SingleCheck, aLaterPressSupersedesTheCheckUnderWay) {
  site.setSlowDelay(std::chrono::milliseconds(600));
  const std::string running = "正在查询...\r\n";
  struct Case {
    std::vector<const char*> presses;  // the titles, pressed one after another at once
    std::string display;
  } cases[] = {
      {{"慢 找得到", "连衣裙 未收录"}, running + "真遗憾...这个宝贝木有被收录哦\r\n"},
      {{"慢 一", "慢 二", "唯一的连衣裙"}, running + "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：1"},
      {{"连衣裙 未收录", "慢 找得到"}, running + "恭喜您！这个宝贝已经被收录了\r\n宝贝个数：36 [建议您进行精准核对哦]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presses.back());
    for (const char* title : c.presses) {
      services().setText(Ctl::编辑框_标题, title);
      Check_Start();
      s.waitPumping(20'000);  // the check has started and shows that it runs
    }
    ASSERT_TRUE(s.pumpUntil([] { return runningWorkers() == 0; }, 15000));
    EXPECT_EQ(services().text(Ctl::编辑框_显示), c.display);
  }
}

TEST_F(SingleCheck, anUnreachableSiteIsAFailure) {
  Addresses a = addresses();
  a.site = "http://127.0.0.1:1";
  setAddressesForTesting(a);
  EXPECT_EQ(check("连衣裙"), "正在查询...\r\n查询失败（连不上）：无法连接到网站，请检查网络后重试\r\n");
}

TEST_F(SingleCheck, anEmptyTitleIsRefusedWithAMessageAndNothingIsSent) {
  const std::size_t searchesBefore = site.searchTargets().size();
  services().setText(Ctl::编辑框_显示, "旧结果");
  EXPECT_EQ(check(" \xE3\x80\x80 "), "");
  EXPECT_EQ(check("", Check_Precise), "");
  ASSERT_EQ(s.messages.size(), 2u);
  for (const MessageBoxCall& m : s.messages) {
    EXPECT_EQ(m.text, "宝贝全称不能为空");
    EXPECT_EQ(m.flags, 48);
    EXPECT_EQ(m.title, "提示");
  }
  EXPECT_TRUE(s.openedUrls.empty());
  EXPECT_EQ(site.searchTargets().size(), searchesBefore);
}

TEST_F(SingleCheck, thePreciseCheckOpensTheSearchOfTheTrimmedTitleInTheBrowser) {
  check("  连衣裙 韩版  ", Check_Precise);
  ASSERT_EQ(s.openedUrls.size(), 1u);
  EXPECT_EQ(s.openedUrls[0], Search_BuildAddress("连衣裙 韩版"));
  EXPECT_TRUE(s.openedUrls[0].starts_with(site.baseUrl() + "/search?searchKey=%E8%BF%9E"));
}

}  // namespace
}  // namespace quorvane
