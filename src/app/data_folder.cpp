#include "app/data_folder.h"

#include <QStandardPaths>

namespace quorvane {
namespace {
std::filesystem::path g_folderForTesting;  // window thread only
}

std::filesystem::path dataFolder() {
  if (!g_folderForTesting.empty()) return g_folderForTesting;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

void setDataFolderForTesting(const std::filesystem::path& folder) { g_folderForTesting = folder; }

}  // namespace quorvane
