#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/user_folders.h"
#include "core/version.h"
#include "query/fetch_caps.h"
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
  ASSERT_TRUE(writeCachedParameterText("131|1|http://h/|u/|||||http://h/m|"));
  EXPECT_EQ(readCachedParameterText(), "131|1|http://h/|u/|||||http://h/m|");
  std::ifstream file(root / "run" / "Config.ini");
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  // A one-line text is stored as it always was, so files of earlier versions read the same.
  EXPECT_NE(content.find("[peizhi]"), std::string::npos) << content;
  EXPECT_NE(content.find("caishu = 131|1|http://h/|u/|||||http://h/m|"), std::string::npos) << content;
}

// Any text comes back exactly, and none adds a key or a section to the file.
TEST_F(IniCache, anyTextRoundTripsAndNeverInjectsIntoTheFile) {
  const std::string texts[] = {
      "",
      "两行\n参数|1|",
      "130|1|\r\n[evil]\r\nkey=value",
      "130|1|\n[peizhi]\ncaishu=0|0|",
      "<<<END_OF_TEXT\nx\nEND_OF_TEXT",
      "<<<",
      "  blanks at both ends  ",
      "\ttab",
      "a = b ; c # d",
      "base64:not really",
      std::string("nul\0inside", 11),
      "\xFF\xFE not UTF-8",
      "\x1B[31m",
      std::string(5000, 'x'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(writeCachedParameterText(text));
    EXPECT_EQ(readCachedParameterText(), text);
    std::ifstream file(root / "run" / "Config.ini");
    std::string line;
    int sections = 0, keys = 0;
    while (std::getline(file, line)) {
      if (line.starts_with("[")) ++sections;
      if (line.find('=') != std::string::npos) ++keys;
    }
    EXPECT_EQ(sections, 1);
    EXPECT_EQ(keys, text.empty() ? 1 : 2) << "the text, and the time it was read";
  }
}

// What stands at Config.ini beside the program and is no regular file is never
// opened, followed or waited on: the user's folder is used instead.
TEST_F(IniCache, aConfigIniThatIsNoRegularFileIsLeftAlone) {
  const fs::path beside = root / "run" / "Config.ini";
  const fs::path outside = root / "outside.ini";
  const struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(beside / "inner"); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0); }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(outside, beside); }},
      {"a link to nowhere", [&] { fs::create_symlink(root / "nowhere", beside); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(beside);
    fs::remove_all(root / "user");
    std::ofstream(outside) << "[peizhi]\ncaishu = outside\n";
    c.make();
    EXPECT_EQ(iniPath(), root / "user" / "Config.ini");
    EXPECT_EQ(readCachedParameterText(), "");
    ASSERT_TRUE(writeCachedParameterText("130|1|"));
    EXPECT_EQ(readCachedParameterText(), "130|1|");
    std::ifstream in(outside);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[peizhi]\ncaishu = outside\n");
  }
  fs::remove_all(beside);
}

TEST(IniValue, encodingIsExactAndPlainTextsStayAsTheyAre) {
  EXPECT_EQ(encodeIniValue("130|1|http://h/|"), "130|1|http://h/|");
  EXPECT_EQ(encodeIniValue("参数|1|"), "参数|1|");
  EXPECT_EQ(encodeIniValue("a\nb"), "base64:YQpi");
  EXPECT_EQ(decodeIniValue("base64:YQpi"), "a\nb");
  EXPECT_EQ(decodeIniValue("130|1|"), "130|1|");
  EXPECT_EQ(decodeIniValue("base64:%%%%"), std::nullopt);
  EXPECT_EQ(decodeIniValue("base64:YQp"), std::nullopt);
}

// Nothing else the file holds is ever lost to a write of the cache.
TEST_F(IniCache, otherEntriesOfTheFileSurviveAWrite) {
  const fs::path ini = root / "run" / "Config.ini";
  auto content = [&] {
    std::ifstream file(ini);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  };
  std::ofstream(ini) << "[peizhi]\ncaishu = old\n[other]\nkeep = yes\n";
  ASSERT_TRUE(writeCachedParameterText("5|1|"));
  EXPECT_NE(content().find("keep = yes"), std::string::npos) << content();
  EXPECT_EQ(content().find("old"), std::string::npos) << content();

  // The largest text a parameter page can hold is cached and read back.
  const std::string largest(kParameterPageCap, '\n');
  ASSERT_TRUE(writeCachedParameterText(largest));
  EXPECT_EQ(readCachedParameterText(), largest);
  EXPECT_NE(content().find("keep = yes"), std::string::npos);

  // A file too large to read is not replaced by the cache alone.
  const std::string large = "[other]\nkeep = " + std::string(kIniFileCap, 'y') + "\n";
  std::ofstream(ini) << large;
  EXPECT_FALSE(writeCachedParameterText("5|1|"));
  EXPECT_EQ(content(), large);
}

// A start that reaches no page writes nothing over the last good text: the
// next start out of reach acts on it, and says when it was read.
TEST_F(IniCache, nothingReadNeverReplacesWhatWasRead) {
  const auto readAt = std::chrono::system_clock::from_time_t(1384392600);
  ASSERT_TRUE(writeCachedParameterText("130|1|", readAt));
  ASSERT_TRUE(writeCachedParameterText(""));
  const CachedParameters kept = readCachedParameters();
  EXPECT_EQ(kept.text, "130|1|");
  EXPECT_EQ(kept.readAt, readAt);

  const auto later = readAt + std::chrono::hours(30);
  ASSERT_TRUE(writeCachedParameterText("131|1|", later));
  EXPECT_EQ(readCachedParameters().text, "131|1|");
  EXPECT_EQ(readCachedParameters().readAt, later);

  // A file of an older version holds the text without its time.
  std::ofstream(iniPath()) << "[peizhi]\ncaishu = 130|1|\n";
  EXPECT_EQ(readCachedParameters().text, "130|1|");
  EXPECT_EQ(readCachedParameters().readAt, std::nullopt);
  std::ofstream(iniPath()) << "[peizhi]\ncaishu = 130|1|\ncaishu_time = soon\n";
  EXPECT_EQ(readCachedParameters().readAt, std::nullopt) << "a time that is no number is none";

  // Nothing cached yet: the empty text is written, as before.
  std::filesystem::remove(iniPath());
  ASSERT_TRUE(writeCachedParameterText(""));
  EXPECT_TRUE(std::filesystem::exists(iniPath()));
  EXPECT_EQ(readCachedParameters().text, "");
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
