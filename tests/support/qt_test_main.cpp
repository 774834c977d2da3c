#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>

#include "query/web_access.h"
#include "support/site_support.h"
#include "update/ini_cache.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvane::webGlobalInit();
  quorvane::setAddressesForTesting(quorvane::testing::closedAddresses());
  // The parameter cache goes to a folder of this run, not beside the test program.
  const auto configRoot = std::filesystem::temp_directory_path() / ("quorvane-app-tests-" + std::to_string(::getpid()));
  std::filesystem::create_directories(configRoot / "run");
  quorvane::setConfigFoldersForTesting(configRoot / "run", configRoot / "user");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(configRoot);
  return result;
}
