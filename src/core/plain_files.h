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

// The data folder and what the program keeps in it are the user's alone: the
// shop's list and its history are nobody else's business on a shared machine.
//
// Makes the folder (its parents as usual) for the user alone (0700); one that
// is there already and is the user's is closed to others. False when there is
// no folder at the end (a file in its place, no right to make it).
bool makePrivateFolder(const std::filesystem::path& folder);
// Makes an empty file for the user alone (0600) where nothing is, so that what
// fills it later (SQLite, whose own files take 0644) keeps that mode. True when
// it made one.
bool makePrivateFile(const std::filesystem::path& path);
// Closes a folder or regular file of the user's to others (the user's own
// rights kept, nobody else's); anything else (a link, another user's file,
// nothing) stays as it is.
void keepPrivate(const std::filesystem::path& path);

}  // namespace quorvane
