#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// What an unpacking did.
struct UnpackResult {
  bool ok = false;
  int written = 0;  // entries written
  int refused = 0;  // entries that would have landed outside the folder, or were too large
  std::string error;
};

inline constexpr std::int64_t kUnpackCapBytes = 512LL * 1024 * 1024;

// Unpacks a ZIP archive into a folder. Entries with absolute paths, "..", links
// leading outside the folder, or writing through such links are refused, and
// the total unpacked size is capped.
UnpackResult unpackArchive(const std::string& archivePath, const std::string& folder,
                           std::int64_t capBytes = kUnpackCapBytes);

}  // namespace quorvane
