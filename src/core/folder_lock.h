#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

// One program per data folder, window or command line: an exclusive lock on a
// file in the folder, which the system drops when the holder ends, however it
// ends, so a crash never leaves the folder locked. The file names the holder.
class FolderLock {
 public:
  static constexpr const char* kFileName = "quorvane.lock";

  // Who holds a folder: the process and what it is ("窗口程序", "quorvane-cli monitor").
  struct Holder {
    long pid = 0;
    std::string what;
  };

  // Takes the folder's lock for `what`; nothing when another process holds it
  // (then `held` says who, when it can be read) or the lock file cannot be made.
  static std::optional<FolderLock> take(const std::filesystem::path& folder, const std::string& what,
                                        std::optional<Holder>* held = nullptr);
  // Who holds the folder now; nothing when nobody does. It takes the lock for a
  // moment to find out, so a program starting just then may be turned away.
  static std::optional<Holder> holder(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// "quorvane-cli monitor（进程 1234）正在使用这个数据文件夹" and the like.
std::string folderHeldMessage(const FolderLock::Holder& holder, const std::filesystem::path& folder);

}  // namespace quorvane
