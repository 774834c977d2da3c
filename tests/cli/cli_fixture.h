#pragma once
// quorvane-cli run as a process against the stand-in site, with data and
// config folders of its own: what the command-line tests share.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/another_user.h"
#include "support/captured_process.h"
#include "support/temp_folder.h"
#include "tools/standin_site/standin_site.h"

namespace quorvane::testing {

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(site.start(0), 0); }

  std::unique_ptr<CapturedProcess> start(const std::vector<std::string>& args, int timeDivisor = 1) {
    return startProgram(QUORVANE_CLI_PROBE, args, timeDivisor);
  }
  // The same as another user (the tests run as root): through setpriv.
  std::unique_ptr<CapturedProcess> startAs(uid_t uid, const std::vector<std::string>& args) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> all{"--reuid=" + id, "--regid=" + id, "--clear-groups", QUORVANE_CLI_PROBE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (const std::optional<std::string> tsan = tsanOptionsForAnotherUser(folder.path())) {
      env.emplace_back("TSAN_OPTIONS", *tsan);
    }
    return startProgram("/usr/bin/setpriv", all, 1, env);
  }
  std::unique_ptr<CapturedProcess> startProgram(const std::string& program, const std::vector<std::string>& args,
                                                int timeDivisor,
                                                std::vector<std::pair<std::string, std::string>> extraEnv = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"QUORVANE_TEST_SITE", site.baseUrl()}, {"QUORVANE_TEST_TIME_DIVISOR", std::to_string(timeDivisor)},
        {"XDG_DATA_HOME", dataHome().string()}, {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
        {"HOME", folder.path().string()},       {"LANG", "zh_CN.UTF-8"}};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return std::make_unique<CapturedProcess>(program, args, env, folder.path());
  }
  struct Run {
    int code;
    std::string out, err;
  };
  Run run(const std::vector<std::string>& args) { return finish(start(args)); }
  Run finish(std::unique_ptr<CapturedProcess> child) {
    const int code = child->wait(std::chrono::seconds(60));
    return {code, child->out(), child->err()};
  }
  // Where XDG_DATA_HOME points (a test may point it elsewhere), and the program's data folder in it.
  std::filesystem::path dataHome() const { return dataHomeAt.empty() ? folder.path() / "data" : dataHomeAt; }
  std::filesystem::path dataFolder() { return dataHome() / "quorvane"; }
  std::string titleFile(const std::vector<std::string>& titles) {
    const auto file = folder.file("titles-" + std::to_string(++files) + ".txt");
    std::ofstream out(file, std::ios::binary);
    for (const auto& t : titles) out << t << "\r\n";
    return file.string();
  }

  testing::TempFolder folder;
  standin::StandinSite site;
  std::filesystem::path dataHomeAt;
  int files = 0;
};

}  // namespace quorvane::testing
