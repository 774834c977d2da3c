#pragma once

#include <filesystem>

namespace quorvane {

// Writes `to` (a new file) as an earlier version of the program wrote it,
// holding what `from` (a history of the current layout) holds: layouts 1 and
// 2 kept the list, every single check and the settings; layout 3 also the
// state changes, each item's checks counted by day and the list's daily
// figures (as a file that version kept from its start). Those versions kept
// every single check: `from` must still hold them all. For tests and tools
// that try what this version makes of earlier files.
void writeEarlierLayout(const std::filesystem::path& from, const std::filesystem::path& to, int layout);

}  // namespace quorvane
