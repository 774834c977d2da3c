#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tools/standin_site/standin_site.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Closing the real program's window at the worst moments: it ends with 0
// within a second or two, nothing reaches the site after the close, and
// nothing is left running (under the sanitizers: nothing freed is touched).
class CloseDuringWork : public ::testing::TestWithParam<const char*> {};

TEST_P(CloseDuringWork, endsCleanlyAndSendsNothingMore) {
  const std::string phase = GetParam();
  standin::StandinSite site(phase == "startup" ? "slow-pages" : "ready");
  ASSERT_GT(site.start(0), 0);
  site.setSlowDelay(std::chrono::milliseconds(3000));
  const fs::path dir = fs::temp_directory_path() / ("quorvane-close-" + std::to_string(::getpid()) + "-" + phase);
  fs::create_directories(dir);
  std::string titles;
  for (int i = 0; i < 20; ++i) titles += "慢款" + std::to_string(i) + "\n";
  std::ofstream(dir / "titles.txt") << titles;

  QProcess probe;
  probe.start(QStringLiteral(QUORVANE_CLOSE_PROBE),
              {QString::fromStdString(site.baseUrl()), QString::fromStdString(dir.string()),
               QString::fromStdString((dir / "titles.txt").string()), QString::fromStdString(phase)});
  ASSERT_TRUE(probe.waitForStarted());
  ASSERT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
  const auto ended = Clock::now();
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().toStdString();
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();

  const std::string out = probe.readAllStandardOutput().toStdString();
  const std::size_t at = out.find("closed ");
  ASSERT_NE(at, std::string::npos) << out;
  const Clock::time_point closed{std::chrono::nanoseconds(std::stoll(out.substr(at + 7)))};
  EXPECT_LT(ended - closed, std::chrono::milliseconds(3000)) << "ends within a second or two of the close";

  // A fetch already on its way when the window closed may still arrive; none starts after.
  for (const Clock::time_point arrived : site.searchArrivals()) {
    EXPECT_LT(arrived, closed + std::chrono::milliseconds(200)) << "a search reached the site after the close";
  }
  if (phase == "pass") {
    EXPECT_GE(site.searchArrivals().size(), 1u);
    EXPECT_LE(site.searchArrivals().size(), 4u) << "one row a second until the close, no burst after it";
  }
  for (const std::string& path : site.requestedPaths()) {
    EXPECT_EQ(path.find("m_update"), std::string::npos) << "no download after the close";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, CloseDuringWork, ::testing::Values("startup", "pass", "check"));

}  // namespace
}  // namespace quorvane
