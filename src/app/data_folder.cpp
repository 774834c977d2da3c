#include "app/data_folder.h"

#include "core/user_folders.h"

namespace quorvane {
namespace {
std::filesystem::path g_folderForTesting;  // window thread only
}

std::filesystem::path dataFolder() { return g_folderForTesting.empty() ? userDataFolder() : g_folderForTesting; }

void setDataFolderForTesting(const std::filesystem::path& folder) { g_folderForTesting = folder; }

}  // namespace quorvane
