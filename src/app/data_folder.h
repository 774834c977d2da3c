#pragma once

#include <filesystem>

namespace quorvane {

// The user's data folder (the platform's application-data location,
// ~/.local/share/quorvane as user_folders.h finds it): the history and the
// single-instance lock live here, beside the updates of an installed program.
std::filesystem::path dataFolder();
// Test seam: another folder (empty: the real one again).
void setDataFolderForTesting(const std::filesystem::path& folder);

}  // namespace quorvane
