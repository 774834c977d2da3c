#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/version.h"
#include "query/web_access.h"
#include "tools/standin_site/standin_site.h"
#include "update/ini_cache.h"
#include "update/parameter_page_reader.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(ParameterFields, everyBarEndsAFieldAndAnEmptyTailIsNoField) {
  struct Case {
    const char* text;
    ParameterFields fields;
  } cases[] = {
      {"131|1|", {"131", "1"}},
      {"5|1|", {"5", "1"}},
      {"131|1||x", {"131", "1", "", "x"}},
      {"|a", {"", "a"}},
      {"a", {"a"}},
      {"", {}},
      {"|", {""}},
      {"版本|开|", {"版本", "开"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitParameterFields(c.text), c.fields) << c.text;
}

TEST(ParameterFields, missingOrWordyFieldsReadAsZero) {
  const ParameterFields f = {"131abc", " -2", "x"};
  EXPECT_EQ(fieldNumber(f, 0), 131);
  EXPECT_EQ(fieldNumber(f, 1), -2);
  EXPECT_EQ(fieldNumber(f, 2), 0);
  EXPECT_EQ(fieldNumber(f, 7), 0);
  EXPECT_EQ(fieldText(f, 7), "");
}

TEST(RemotePageReader, cutsBetweenTheFirstMarkersAndNeedsBoth) {
  RemotePageReader& r = remotePageReader();
  EXPECT_EQ(r.CutBetween("x开始喽1|2|结束喽y开始喽3|结束喽", "开始喽", "结束喽"), "1|2|");
  EXPECT_EQ(r.CutBetween("x1|2|结束喽", "开始喽", "结束喽"), "") << "no start marker";
  EXPECT_EQ(r.CutBetween("开始喽1|2|", "开始喽", "结束喽"), "") << "no end marker";
  EXPECT_TRUE(r.ContainsText("1|2", "|"));
  EXPECT_FALSE(r.ContainsText("12", "|"));
}

class PagesOnSite : public ::testing::Test {
 protected:
  void SetUp() override {
    webGlobalInit();
    ASSERT_GT(site.start(), 0);
  }
  std::string page(const char* path) { return site.baseUrl() + path; }
  standin::StandinSite site;
};

TEST_F(PagesOnSite, readsUtf8PagesAndTheGbkFallback) {
  RemotePageReader& r = remotePageReader();
  ParameterFields fields;
  EXPECT_EQ(r.ReadFields(page("/param/page1"), fields, true), "0|");
  EXPECT_EQ(fields, ParameterFields{"0"});

  const std::string base = site.baseUrl() + "/";
  EXPECT_EQ(r.ReadFields(page("/param/page2"), fields, true),
            std::to_string(kVersionNumber) + "|1|" + base + "|update/|||||" + base + "help|");
  EXPECT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[8], base + "help");

  ASSERT_TRUE(site.setScenario("fallback"));
  const std::string text = r.ReadFields(page("/param/fallback"), fields, false);
  EXPECT_EQ(text, std::to_string(kVersionNumber) + "|1|" + base + "|update/|备用论坛||||" + base + "help|");
  EXPECT_EQ(fields[4], "备用论坛");
}

TEST_F(PagesOnSite, aPageWithoutTextOrWithoutBarLeavesTheFieldsAlone) {
  RemotePageReader& r = remotePageReader();
  const ParameterFields before = {"keep", "these"};
  struct Case {
    const char* scenario;
    const char* path;
  } cases[] = {
      {"unreachable", "/param/page2"},  // 404
      {"no-bar", "/param/page2"},       // marked text without "|"
      {"ready", "/nothing-here"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(site.setScenario(c.scenario));
    ParameterFields fields = before;
    EXPECT_EQ(r.ReadFields(page(c.path), fields, true), "") << c.scenario;
    EXPECT_EQ(fields, before) << c.scenario;
  }
  ParameterFields fields = before;
  EXPECT_EQ(r.ReadFields("http://127.0.0.1:1/param", fields, true), "");
  EXPECT_EQ(fields, before);
}

class IniCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvane-ini-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "run");
    setConfigFoldersForTesting(root / "run", root / "user");
  }
  void TearDown() override {
    setConfigFoldersForTesting({}, {});
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(IniCache, textIsWrittenBesideTheProgramAndReadBackExactly) {
  EXPECT_EQ(iniPath(), root / "run" / "Config.ini");
  for (const std::string text : {"131|1|http://h/|u/|||||http://h/m|", "", "两行\n参数|1|"}) {
    ASSERT_TRUE(writeCachedParameterText(text));
    EXPECT_EQ(readCachedParameterText(), text);
  }
  std::ifstream file(root / "run" / "Config.ini");
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(content.find("[peizhi]"), std::string::npos) << content;
  EXPECT_NE(content.find("caishu"), std::string::npos) << content;
}

TEST_F(IniCache, otherEntriesOfTheFileSurviveAWrite) {
  {
    std::ofstream file(root / "run" / "Config.ini");
    file << "[peizhi]\ncaishu = old\n[other]\nkeep = yes\n";
  }
  ASSERT_TRUE(writeCachedParameterText("5|1|"));
  std::ifstream file(root / "run" / "Config.ini");
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(content.find("keep = yes"), std::string::npos) << content;
  EXPECT_EQ(content.find("old"), std::string::npos) << content;
}

TEST_F(IniCache, anUnwritableRunDirectoryUsesTheUsersConfigFolder) {
  setConfigFoldersForTesting(root / "missing" / "run", root / "user");
  EXPECT_EQ(iniPath(), root / "user" / "Config.ini");
  ASSERT_TRUE(writeCachedParameterText("130|1|"));
  EXPECT_TRUE(fs::exists(root / "user" / "Config.ini"));
  EXPECT_EQ(readCachedParameterText(), "130|1|");
}

}  // namespace
}  // namespace quorvane
