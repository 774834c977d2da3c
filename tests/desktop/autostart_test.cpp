#include "desktop/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/user_folders.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The user's config folder in a folder of the test's own.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvane-autostart-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root);
  }
  fs::path entry() const { return root / "config" / "autostart" / "quorvane.desktop"; }

  fs::path root;
  std::optional<std::string> saved;
};

TEST_F(Autostart, entryLivesInTheUsersXdgAutostartFolder) {
  EXPECT_EQ(autostartEntryPath(), entry());
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: the XDG rules ignore it
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(autostartEntryPath(), fs::path(home) / ".config" / "autostart" / "quorvane.desktop");
}

TEST_F(Autostart, entryStartsTheProgramWithTheSessionArgument) {
  const std::optional<std::string> text = autostartEntryText("/usr/bin/quorvane");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvane\n"
            "Comment=开机后在托盘中监测宝贝收录\n"
            "Exec=/usr/bin/quorvane --autostart\n"
            "TryExec=/usr/bin/quorvane\n"
            "Icon=com.tarnwick.quorvane\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(startedBySession({"/usr/bin/quorvane", "--autostart"}));
  EXPECT_FALSE(startedBySession({"/usr/bin/quorvane"}));
  EXPECT_FALSE(startedBySession({"--autostart"})) << "the program's own name is no argument";
  EXPECT_FALSE(startedBySession({}));
}

TEST(ExecArgument, isQuotedAndEscapedWhereTheEntryFormatAsks) {
  struct Case {
    const char* argument;
    std::optional<std::string> expected;
  } cases[] = {
      {"/usr/bin/quorvane", "/usr/bin/quorvane"},
      {"/home/店主/软件/quorvane", "/home/店主/软件/quorvane"},
      {"/opt/my apps/quorvane", "\"/opt/my apps/quorvane\""},
      {"/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},  // \" inside quotes, its backslash escaped as a string
      {"/opt/$HOME/q", "\"/opt/\\\\$HOME/q\""},
      {"/opt/a`b/q", "\"/opt/a\\\\`b/q\""},
      {"/opt/a\\b/q", "\"/opt/a\\\\\\\\b/q\""},  // four backslashes for one
      {"/opt/100%/q", "/opt/100%%/q"},           // a lone % would be a field code
      {"/opt/a&b;c/q", "\"/opt/a&b;c/q\""},
      {"/opt/it's/q", "\"/opt/it's/q\""},
      {"/opt/a\tb/q", "\"/opt/a\\tb/q\""},
      {"", "\"\""},
      {"/opt/a\nb/q", std::nullopt},  // a line break cannot be written in an entry
      {"/opt/\xFF/q", std::nullopt},  // nor bytes that are not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteExecArgument(c.argument), c.expected) << c.argument;
  }
  EXPECT_FALSE(autostartEntryText("/opt/a\nb/quorvane"));
}

TEST_F(Autostart, switchingOnWritesExactlyTheEntryAndOffRemovesIt) {
  const fs::path program = root / "my apps" / "quorvane";
  EXPECT_FALSE(startsWithSession(program));

  EXPECT_TRUE(setStartWithSession(true, program));
  EXPECT_EQ(readFile(entry()), autostartEntryText(program));
  EXPECT_TRUE(startsWithSession(program));
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1) << "no temporary file left";

  EXPECT_TRUE(setStartWithSession(true, program)) << "on again keeps one entry";
  EXPECT_FALSE(setStartWithSession(false, program));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(startsWithSession(program));
  EXPECT_FALSE(setStartWithSession(false, program)) << "off again is no error";
}

TEST_F(Autostart, anEntrySwitchedOffByTheDesktopDoesNotCount) {
  const struct {
    const char* extra;
    bool starts;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden = true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Action other]\nHidden=true\n", true},  // another group's key
  };
  for (const auto& c : cases) {
    writeFile(entry(), *autostartEntryText("/usr/bin/quorvane") + c.extra);
    EXPECT_EQ(startsWithSession("/usr/bin/quorvane"), c.starts) << c.extra;
  }
  fs::remove(entry());
  fs::create_directories(entry());
  EXPECT_FALSE(startsWithSession("/usr/bin/quorvane")) << "a folder in the entry's place";
}

// A file under our entry's name counts only when it is our entry for this
// program: the tick would otherwise claim that the session starts us.
TEST_F(Autostart, onlyOurEntryForThisProgramCounts) {
  const fs::path program = "/opt/my apps/quorvane";
  const std::string ours = *autostartEntryText(program);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = ours;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const fs::path readable = root / "notes.txt";
  writeFile(readable, "[Desktop Entry]\nExec=\"/opt/my apps/quorvane\" --autostart\n");
  const fs::path oursElsewhere = root / "kept.desktop";
  writeFile(oursElsewhere, ours);
  const struct {
    const char* name;
    std::function<void()> place;
    bool starts;
  } cases[] = {
      {"our entry", [&] { writeFile(entry(), ours); }, true},
      {"a link to our entry", [&] { fs::create_symlink(oursElsewhere, entry()); }, true},
      {"a link to any readable file", [&] { fs::create_symlink("/etc/passwd", entry()); }, false},
      {"a link to a file holding only our Exec line", [&] { fs::create_symlink(readable, entry()); }, false},
      {"another program's entry", [&] { writeFile(entry(), *autostartEntryText("/usr/bin/another")); }, false},
      {"our entry for this program elsewhere", [&] { writeFile(entry(), *autostartEntryText("/usr/bin/quorvane")); },
       false},
      {"without the session argument", [&] { writeFile(entry(), replaced(" --autostart\n", "\n")); }, false},
      {"with more after the argument",
       [&] { writeFile(entry(), replaced(" --autostart\n", " --autostart; rm -rf ~\n")); }, false},
      {"no application", [&] { writeFile(entry(), replaced("Type=Application", "Type=Link")); }, false},
      {"the Exec line in another group", [&] { writeFile(entry(), replaced("[Desktop Entry]", "[Desktop Action x]")); },
       false},
      {"an empty file", [&] { writeFile(entry(), ""); }, false},
  };
  for (const auto& c : cases) {
    fs::remove(entry());
    c.place();
    EXPECT_EQ(startsWithSession(program), c.starts) << c.name;
  }
}

TEST_F(Autostart, aLinkInTheEntrysPlaceIsReplacedNotWrittenThrough) {
  const fs::path elsewhere = root / "elsewhere.desktop";
  writeFile(elsewhere, "keep me");
  fs::create_directories(entry().parent_path());
  fs::create_symlink(elsewhere, entry());

  EXPECT_TRUE(setStartWithSession(true, "/usr/bin/quorvane"));
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(readFile(elsewhere), "keep me");

  fs::remove(entry());
  fs::create_symlink(elsewhere, entry());
  EXPECT_FALSE(setStartWithSession(false, "/usr/bin/quorvane"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
  EXPECT_EQ(readFile(elsewhere), "keep me") << "removing the entry removes the link only";
}

TEST_F(Autostart, anEntryThatCannotBeWrittenChangesNothing) {
  writeFile(root / "config" / "autostart", "a file where the folder should be");
  EXPECT_FALSE(setStartWithSession(true, "/usr/bin/quorvane"));
  EXPECT_EQ(readFile(root / "config" / "autostart"), "a file where the folder should be");

  fs::remove(root / "config" / "autostart");
  EXPECT_FALSE(setStartWithSession(true, "/opt/a\nb/quorvane")) << "a path the entry cannot hold";
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace quorvane
