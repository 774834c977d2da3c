#pragma once

#include <filesystem>

namespace quorvane {

// The user's data folder (the platform's application-data location, such as
// ~/.local/share/quorvane): the history and the single-instance lock live here.
std::filesystem::path dataFolder();
// Test seam: another folder (empty: the real one again).
void setDataFolderForTesting(const std::filesystem::path& folder);

}  // namespace quorvane
