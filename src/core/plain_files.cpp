#include "core/plain_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace quorvane {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  // Closing reports a late write error (a full disk on NFS, for one).
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

std::optional<std::string> fail(FileReadProblem* problem, FileReadProblem why) {
  if (problem) *problem = why;
  return std::nullopt;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t cap, LinkRule links,
                                           FileReadProblem* problem, struct stat* info) {
  // Non-blocking, so a pipe with no writer cannot hold the reader; checked for a
  // regular file before a single byte is read.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == LinkRule::Refuse ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return fail(problem, FileReadProblem::CannotRead);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(problem, FileReadProblem::CannotRead);
  if (info) *info = opened;
  if (!S_ISREG(opened.st_mode)) return fail(problem, FileReadProblem::NotRegularFile);
  if (static_cast<std::uintmax_t>(opened.st_size) > cap) return fail(problem, FileReadProblem::TooLarge);
  std::string content;
  try {
    content.reserve(static_cast<std::size_t>(opened.st_size));
  } catch (const std::bad_alloc&) {
    return fail(problem, FileReadProblem::TooLarge);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(problem, FileReadProblem::CannotRead);
    }
    // A file that grows while it is read is held to the cap all the same.
    if (content.size() + static_cast<std::size_t>(n) > cap) return fail(problem, FileReadProblem::TooLarge);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (problem) *problem = FileReadProblem::None;
  return content;
}

bool replaceFileWhole(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + ".new-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove(temporary, ec);  // left by a killed run of the same number
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return false;
  bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::filesystem::remove(temporary, ec);
  return ok;
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  keepPrivate(folder);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makePrivateFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fd.get() >= 0;
}

void keepPrivate(const std::filesystem::path& path) {
  struct stat info {};
  // Nothing but a folder or a regular file is even opened (a device might act on it).
  if (::lstat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) return;
  // Looked at again and changed through one descriptor: what is changed is what was looked at.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) return;
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
  const mode_t wanted = info.st_mode & 0700;
  if ((info.st_mode & 07777) != wanted) ::fchmod(fd.get(), wanted);
}

}  // namespace quorvane
