#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "app/data_folder.h"
#include "core/user_folders.h"
#include "query/web_access.h"
#include "support/site_support.h"
#include "update/ini_cache.h"

int main(int argc, char** argv) {
  // The parameter cache and the user's folders (the autostart entry) are folders
  // of this run, not beside the test program or in the user's home.
  const auto configRoot = std::filesystem::temp_directory_path() / ("quorvane-app-tests-" + std::to_string(::getpid()));
  std::filesystem::create_directories(configRoot / "run");
  ::setenv("XDG_CONFIG_HOME", (configRoot / "xdg-config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (configRoot / "xdg-data").c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvane::webGlobalInit();
  quorvane::setAddressesForTesting(quorvane::testing::closedAddresses());
  quorvane::setConfigFoldersForTesting(configRoot / "run", configRoot / "user");
  // So does the history, with the single-instance lock.
  quorvane::setDataFolderForTesting(configRoot / "data");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(configRoot);
  return result;
}
