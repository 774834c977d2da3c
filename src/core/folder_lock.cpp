#include "core/folder_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/outside_text.h"
#include "core/plain_files.h"

namespace quorvane {
namespace {

constexpr std::size_t kLongestHolderText = 256;
// A holder writes its line just after it takes the lock: a reader that comes
// in between finds the file empty for a moment.
constexpr int kHolderLineTries = 25;
constexpr auto kHolderLineWait = std::chrono::milliseconds(20);

std::optional<FolderLock::Holder> readHolder(int fd) {
  char buffer[kLongestHolderText];
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  FolderLock::Holder h;
  for (char c : text.substr(0, space)) {
    if (c < '0' || c > '9' || h.pid > 1'000'000'000) return std::nullopt;
    h.pid = h.pid * 10 + (c - '0');
  }
  std::string_view what = text.substr(space + 1);
  const std::size_t end = what.find('\n');
  if (end == std::string_view::npos) return std::nullopt;  // cut short: not a whole line
  h.what = std::string(what.substr(0, end));
  return h;
}

std::optional<FolderLock::Holder> readHolderPatiently(int fd) {
  for (int i = 0; i < kHolderLineTries; ++i) {
    if (std::optional<FolderLock::Holder> h = readHolder(fd)) return h;
    std::this_thread::sleep_for(kHolderLineWait);
  }
  return std::nullopt;
}

// The path as a shell word, for a command the user may copy.
std::string shellWord(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A user's login name, or the number when there is none.
std::string loginOf(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

std::string userText(uid_t uid) { return "用户 " + loginOf(uid); }

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "一个文件夹";
  if (S_ISFIFO(mode)) return "一个管道";
  if (S_ISSOCK(mode)) return "一个套接字";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "一个设备";
  return "一个特殊文件";
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
  return text;
}

FolderLock::Refusal badLockFile(const std::filesystem::path& file, const std::string& wrong, const std::string& mend) {
  FolderLock::Refusal r;
  r.why = FolderLock::Refused::BadLockFile;
  r.problem = "数据文件夹的锁文件用不了：" + isolated(file.string()) + "\r\n" + wrong +
              "\r\n没有这个锁，两个 Quorvane 可能同时使用这个文件夹（重复查询、重复提醒），所以程序不会继续。\r\n" +
              mend;
  return r;
}

std::string removeIt(const std::filesystem::path& file, bool folder = false) {
  return "请先确认没有 Quorvane 在运行，然后删除它（" + std::string(folder ? "rm -r " : "rm ") +
         shellWord(file.string()) + "），再启动程序；程序会重新建立锁文件。";
}

std::string ownedByAnother(const struct stat& st) {
  return "它属于" + userText(st.st_uid) + "（权限 " + modeText(st.st_mode) + "），当前的" + userText(::geteuid()) +
         " 不能把它当作自己的锁。多半是用 sudo 或另一个用户运行过 Quorvane。";
}

std::string giveItBack(const std::filesystem::path& file) {
  return "请先确认没有 Quorvane 在运行，然后把它交还给自己（sudo chown " + loginOf(::geteuid()) + " " +
         shellWord(file.string()) + "）或删除它（sudo rm " + shellWord(file.string()) + "），再启动程序。";
}

// Why the lock file at `file` could not be opened (errno `error`), told from what stands there.
FolderLock::Refusal whyNotOpened(const std::filesystem::path& file, int error) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    // Nothing there, and nothing could be made: the folder itself cannot be written.
    FolderLock::Refusal r;
    r.why = FolderLock::Refused::FolderUnusable;
    r.problem = "数据文件夹无法写入：" + isolated(file.parent_path().string()) + "（" +
                std::error_code(error, std::generic_category()).message() + "）";
    return r;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    const bool dangling = !std::filesystem::exists(file, ec);
    return badLockFile(file,
                       std::string("它是一个符号链接") + (dangling ? "，而且指向的文件不存在" : "") + "（指向 " +
                           isolated(target.string()) + "），不是 Quorvane 自己建的锁文件，程序不会跟着它走。",
                       removeIt(file));
  }
  if (!S_ISREG(st.st_mode)) {
    return badLockFile(file, "它是" + kindOf(st.st_mode) + "，不是普通文件。", removeIt(file, S_ISDIR(st.st_mode)));
  }
  if (error == EACCES || error == EPERM) {
    if (st.st_uid != ::geteuid()) return badLockFile(file, ownedByAnother(st), giveItBack(file));
    return badLockFile(file, "它没有读写权限（权限 " + modeText(st.st_mode) + "）。",
                       "请恢复它的权限（chmod 600 " + shellWord(file.string()) + "），再启动程序。");
  }
  return badLockFile(file, "打开它时出错：" + std::error_code(error, std::generic_category()).message() + "。",
                     removeIt(file));
}

// What is wrong with the opened file for a lock, if anything. Looked at on the
// descriptor itself, before a byte is written: the lock is a regular file of
// this user's with no other name. A hard link to another file (a title file,
// say) would have that file's content replaced by the holder's line.
std::optional<FolderLock::Refusal> notALock(const std::filesystem::path& file, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return badLockFile(file, "它是" + kindOf(st.st_mode) + "，不是普通文件。", removeIt(file, S_ISDIR(st.st_mode)));
  }
  if (st.st_nlink != 1) {
    return badLockFile(
        file,
        "它还有另外 " + std::to_string(st.st_nlink - 1) +
            " 个名字（硬链接），可能就是别的文件（比如宝贝全称文件）。程序不会往里写，免得毁掉那个文件。",
        removeIt(file));
  }
  if (st.st_uid != ::geteuid()) return badLockFile(file, ownedByAnother(st), giveItBack(file));
  return std::nullopt;
}

// Opens the lock file as it stands, never following a link (O_NOFOLLOW) and
// never waiting on a pipe or device put there (O_NONBLOCK), and checks it is a
// lock. -1 and `why` set when it cannot be used; -1 and `missing` when there
// is none and none was to be made.
int openLockFile(const std::filesystem::path& file, int access, FolderLock::Refusal& why, bool* missing = nullptr) {
  const int fd = ::open(file.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const int error = errno;
    if (missing && error == ENOENT) {
      *missing = true;
    } else {
      why = whyNotOpened(file, error);
    }
    return -1;
  }
  if (std::optional<FolderLock::Refusal> wrong = notALock(file, fd)) {
    ::close(fd);
    why = std::move(*wrong);
    return -1;
  }
  return fd;
}

// Locks the open file without waiting; an error number when it could not.
int lockNow(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Why a lock that could not be had was refused: who holds it, or what is wrong.
FolderLock::Refusal whyNotLocked(const std::filesystem::path& file, int fd, int error) {
  FolderLock::Refusal why;
  const std::optional<FolderLock::Holder> held = error == EWOULDBLOCK ? readHolderPatiently(fd) : std::nullopt;
  if (held) {
    why.why = FolderLock::Refused::Held;
    why.holder = *held;
  } else if (error == EWOULDBLOCK) {
    why = badLockFile(file, "另一个程序正锁着这个数据文件夹，但锁文件里没有写明是谁。",
                      "请关掉正在使用这个文件夹的 Quorvane 再试；找不到的话，可以用 fuser -v " +
                          shellWord(file.string()) + " 查看是哪个进程锁着它。");
  } else {
    why = badLockFile(file, "它锁不上：" + std::error_code(error, std::generic_category()).message() + "。",
                      "数据文件夹所在的文件系统可能不支持文件锁，请把数据文件夹放到本机的磁盘上。");
  }
  return why;
}

}  // namespace

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder, const std::string& what,
                                           Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal{};
  const std::filesystem::path file = folder / kFileName;
  makePrivateFolder(folder);
  // Never O_TRUNC: the file is emptied only once it is known to be the lock and held.
  const int fd = openLockFile(file, O_RDWR | O_CREAT, why);
  if (fd < 0) return std::nullopt;
  if (const int error = lockNow(fd); error != 0) {
    why = whyNotLocked(file, fd, error);
    ::close(fd);
    return std::nullopt;
  }
  const std::string text = std::to_string(::getpid()) + " " + what.substr(0, kLongestHolderText / 2) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // The lock holds all the same; only the name of the holder is missing, and
    // a second program is then turned away without it.
  }
  return FolderLock(fd);
}

std::optional<FolderLock::Refusal> FolderLock::inspect(const std::filesystem::path& folder) {
  Refusal why;
  bool missing = false;
  const int fd = openLockFile(folder / kFileName, O_RDONLY, why, &missing);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (missing) return std::nullopt;
  return why;
}

std::optional<FolderLock::Holder> FolderLock::holder(const std::filesystem::path& folder) {
  Refusal why;
  bool missing = false;
  const int fd = openLockFile(folder / kFileName, O_RDONLY, why, &missing);
  if (fd < 0) return missing || why.why == Refused::FolderUnusable ? std::nullopt : std::optional<Holder>(Holder{});
  const int error = lockNow(fd);
  if (error != 0) why = whyNotLocked(folder / kFileName, fd, error);
  ::close(fd);  // drops the lock when it was free
  if (error == 0) return std::nullopt;
  if (why.why == Refused::Held) return why.holder;
  return Holder{};  // someone may hold it; the file does not say who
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

std::string folderRefusedMessage(const FolderLock::Refusal& refusal, const std::filesystem::path& folder) {
  return refusal.why == FolderLock::Refused::Held ? folderHeldMessage(refusal.holder, folder) : refusal.problem;
}

}  // namespace quorvane
