#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// What a look at or an unpacking of an archive found.
struct UnpackResult {
  bool ok = false;
  int written = 0;  // entries written
  int refused = 0;  // entries refused: any refusal fails the whole unpacking before a byte is written
  std::string error;
};

inline constexpr std::int64_t kUnpackCapBytes = 512LL * 1024 * 1024;

// Reads every entry of a ZIP archive to its end, so each one's checksum is
// checked, and judges it: only plain files and folders, names that are valid
// UTF-8 and stay inside the folder, at most capBytes in all. Nothing is written.
// A spliced, cut or damaged archive fails here.
UnpackResult checkArchive(const std::string& archivePath, std::int64_t capBytes = kUnpackCapBytes);

// Unpacks a ZIP archive that checkArchive accepts into a folder, writing only
// plain files and folders: 0755 for folders and for files executable in the
// archive, 0644 for the others (never setuid, setgid, sticky or
// world-writable); existing files are replaced, never written through a link.
UnpackResult unpackArchive(const std::string& archivePath, const std::string& folder,
                           std::int64_t capBytes = kUnpackCapBytes);

}  // namespace quorvane
