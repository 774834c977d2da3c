#pragma once
// Reading and writing whole files that come from outside or that others read
// back (title files, the INI cache, the autostart entry, exports, archives).
// A read never waits on a pipe and never holds more than its cap; a write goes
// to a new file beside the target that is renamed into place, so nobody sees
// half a file and nothing is written through a link.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class FileReadProblem {
  None,
  CannotRead,      // missing, unreadable, or a link where links are refused
  NotRegularFile,  // a folder, pipe, socket or device
  TooLarge,        // beyond the cap, or grew beyond it while being read
};

enum class LinkRule { Follow, Refuse };

// The file's whole content when it is a regular file of at most cap bytes; `info`, when given, gets what the opened
// file is (its owner and mode, for a file that gives access).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t cap, LinkRule links,
                                           FileReadProblem* problem = nullptr, struct stat* info = nullptr);

// Writes all the bytes to an open file, going on after short writes and
// interruptions. False on any error.
bool writeAll(int fd, std::string_view bytes);

// Replaces the file with bytes as a whole, created with mode (the umask applies). A link in
// the target's place is replaced, not followed. False when anything fails, and
// then the old file is untouched.
bool replaceFileWhole(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace quorvane
