#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/user_folders.h"
#include "update/ini_cache.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const char* value) {
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(UserFolders, followTheXdgBaseDirectoriesAndFallBackUnderHome) {
  const struct {
    const char* configHome;
    const char* dataHome;
    fs::path config;
    fs::path data;
  } cases[] = {
      {nullptr, nullptr, "/home/shop/.config/quorvane", "/home/shop/.local/share/quorvane"},
      {"/xdg/config", "/xdg/data", "/xdg/config/quorvane", "/xdg/data/quorvane"},
      {"", "", "/home/shop/.config/quorvane", "/home/shop/.local/share/quorvane"},
      {"relative", "relative", "/home/shop/.config/quorvane", "/home/shop/.local/share/quorvane"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("HOME", "/home/shop");
    env.set("XDG_CONFIG_HOME", c.configHome);
    env.set("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(userConfigFolder(), c.config) << (c.configHome ? c.configHome : "unset");
    EXPECT_EQ(userDataFolder(), c.data) << (c.dataHome ? c.dataHome : "unset");
  }
  Environment env;
  env.set("HOME", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_TRUE(userConfigFolder().is_absolute()) << "without HOME the account's home folder serves";
}

TEST(UserFolders, aProgramInABinFolderIsInstalled) {
  const struct {
    fs::path folder;
    bool installed;
  } cases[] = {
      {"/usr/bin", true},
      {"/usr/bin/", true},
      {"/usr/local/bin", true},
      {"/tmp/prefix/bin", true},
      {"/work/quorvane/build/default/src/main", false},
      {"/opt/quorvane", false},
      {"/home/shop/binaries", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInstalledProgramFolder(c.folder), c.installed) << c.folder;
  }
  EXPECT_FALSE(isInstalledProgramFolder(runDirectory())) << "a test runs from the build tree";
  EXPECT_EQ(programPath().parent_path(), runDirectory());
}

class InstalledLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvane-installed-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "prefix" / "bin");
    env.set("XDG_DATA_HOME", (root / "data").c_str());
  }
  void TearDown() override {
    setConfigFoldersForTesting({}, {});
    fs::remove_all(root);
  }
  Environment env;
  fs::path root;
};

TEST_F(InstalledLocation, configIniGoesToTheUsersFolderEvenWhenBinCouldBeWritten) {
  setConfigFoldersForTesting(root / "prefix" / "bin", root / "user");
  ASSERT_EQ(::access((root / "prefix" / "bin").c_str(), W_OK), 0);
  EXPECT_EQ(iniPath(), root / "user" / "Config.ini");
  ASSERT_TRUE(writeCachedParameterText("130|1|"));
  EXPECT_EQ(readCachedParameterText(), "130|1|");
  EXPECT_TRUE(fs::is_empty(root / "prefix" / "bin"));
  EXPECT_TRUE(fs::exists(root / "user" / "Config.ini"));
}

TEST_F(InstalledLocation, updatesAreDownloadedIntoTheUsersDataFolder) {
  EXPECT_EQ(workingFolder(root / "prefix" / "bin"), root / "data" / "quorvane");
  EXPECT_TRUE(fs::is_directory(root / "data" / "quorvane"));
  EXPECT_EQ(workingFolder(root / "build"), fs::current_path()) << "a program outside an install works where started";
}

}  // namespace
}  // namespace quorvane
