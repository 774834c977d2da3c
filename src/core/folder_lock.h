#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

// One program per data folder, window or command line: an exclusive lock on a
// file in the folder, which the system drops when the holder ends, however it
// ends, so a crash never leaves the folder locked. The file names the holder.
//
// The lock fails closed: a lock file the program cannot use as its own (a link,
// hard or symbolic, a folder or pipe, another user's file, one it may not
// open, one held by someone who does not say who) turns every program away
// with what is wrong and how to mend it, since carrying on without the lock
// lets two monitors search and alert twice. Nothing is ever written into a
// file that is not the lock the programs made. The folder is made for the user alone.
class FolderLock {
 public:
  static constexpr const char* kFileName = "quorvane.lock";

  // Who holds a folder: the process and what it is ("窗口程序", "quorvane-cli monitor").
  struct Holder {
    long pid = 0;
    std::string what;
  };

  enum class Refused {
    Held,           // another program holds the lock; `holder` says who
    BadLockFile,    // the lock file is not one the program can use; `problem` says why and how to mend it
    FolderUnusable  // the folder cannot hold a file at all (missing and not creatable, read-only): nothing
                    // can be written there, the history neither, so there is nothing to share
  };
  struct Refusal {
    Refused why = Refused::Held;
    Holder holder;
    std::string problem;  // for BadLockFile and FolderUnusable: one message, in Chinese, with the path
  };

  // Takes the folder's lock for `what`; nothing when it cannot, and then `refusal` says why.
  static std::optional<FolderLock> take(const std::filesystem::path& folder, const std::string& what,
                                        Refusal* refusal = nullptr);
  // Whether the folder's lock file, when there is one, is one the programs can
  // use, for a program that only reads: it neither makes, locks nor writes the
  // file (nor the folder). Nothing when all is well, no file included.
  static std::optional<Refusal> inspect(const std::filesystem::path& folder);
  // Who holds the folder now; nothing when nobody does. It takes the lock for a
  // moment to find out (writing nothing), so a program starting just then may be turned away.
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

// What to tell the user when the lock was refused: who holds it, or what is wrong with the lock file.
std::string folderRefusedMessage(const FolderLock::Refusal& refusal, const std::filesystem::path& folder);

}  // namespace quorvane
