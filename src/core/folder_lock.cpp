#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvane {
namespace {

constexpr std::size_t kLongestHolderText = 256;

std::optional<FolderLock::Holder> readHolder(int fd) {
  char buffer[kLongestHolderText];
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  FolderLock::Holder h;
  for (char c : text.substr(0, space)) {
    if (c < '0' || c > '9' || h.pid > 1'000'000'000) return std::nullopt;
    h.pid = h.pid * 10 + (c - '0');
  }
  std::string_view what = text.substr(space + 1);
  if (const std::size_t end = what.find('\n'); end != std::string_view::npos) what = what.substr(0, end);
  h.what = std::string(what);
  return h;
}

int openLockFile(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // O_NOFOLLOW: a link planted where the lock belongs is refused, never followed.
  return ::open((folder / FolderLock::kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder, const std::string& what,
                                           std::optional<Holder>* held) {
  const int fd = openLockFile(folder);
  if (fd < 0) return std::nullopt;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (held) *held = readHolder(fd);
    ::close(fd);
    return std::nullopt;
  }
  const std::string text = std::to_string(::getpid()) + " " + what.substr(0, kLongestHolderText / 2) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // The lock holds all the same; only the name of the holder is missing.
  }
  return FolderLock(fd);
}

std::optional<FolderLock::Holder> FolderLock::holder(const std::filesystem::path& folder) {
  std::optional<Holder> held;
  if (std::optional<FolderLock> lock = take(folder, "", &held)) return std::nullopt;
  return held ? held : Holder{};
}

FolderLock::FolderLock(FolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
}

std::string folderHeldMessage(const FolderLock::Holder& holder, const std::filesystem::path& folder) {
  const std::string who = holder.what.empty() ? std::string("另一个 Quorvane") : holder.what;
  const std::string process = holder.pid > 0 ? "（进程 " + std::to_string(holder.pid) + "）" : std::string();
  return who + process + "正在使用这个数据文件夹：" + folder.string() +
         "\r\n同一个数据文件夹同时只能由一个 Quorvane 使用。";
}

}  // namespace quorvane
