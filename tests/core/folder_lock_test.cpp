#include "core/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Outcome {
  bool taken = false;
  FolderLock::Refused why = FolderLock::Refused::Held;
  std::string message;
};

Outcome tryTake(const fs::path& folder) {
  FolderLock::Refusal refusal;
  const std::optional<FolderLock> lock = FolderLock::take(folder, "测试", &refusal);
  return {lock.has_value(), refusal.why, lock ? std::string() : folderRefusedMessage(refusal, folder)};
}

// The same in a child that runs as another user (the tests run as root, who may open anything).
Outcome tryTakeAs(uid_t uid, const fs::path& folder) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const Outcome o = tryTake(folder);
    const std::string text =
        std::string(1, o.taken ? 'T' : static_cast<char>('0' + static_cast<int>(o.why))) + o.message;
    const ssize_t written = ::write(pipe[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return {};
  Outcome o;
  o.taken = text[0] == 'T';
  if (!o.taken) o.why = static_cast<FolderLock::Refused>(text[0] - '0');
  o.message = text.substr(1);
  return o;
}

struct LockFileCase {
  const char* name;
  std::function<void(const fs::path& lockFile)> make;
  bool asAnotherUser;  // taken by nobody, not by root
  FolderLock::Refused why;
  std::vector<std::string> told;  // what the message must name besides the path
};

// A lock file the program did not make is never used as if it were the lock:
// every program is turned away with what is wrong and how to mend it.
TEST(FolderLock, aLockFileThatCannotBeUsedTurnsTheProgramAwayAndSaysHowToMendIt) {
  const LockFileCase cases[] = {
      {"dangling symlink",
       [](const fs::path& f) { fs::create_symlink(f.parent_path() / "nowhere", f); },
       false,
       FolderLock::Refused::BadLockFile,
       {"符号链接", "不存在", "rm '"}},
      {"symlink to a file",
       [](const fs::path& f) {
         std::ofstream(f.parent_path() / "elsewhere") << "keep me\n";
         fs::create_symlink(f.parent_path() / "elsewhere", f);
       },
       false,
       FolderLock::Refused::BadLockFile,
       {"符号链接", "rm '"}},
      {"folder",
       [](const fs::path& f) { fs::create_directory(f); },
       false,
       FolderLock::Refused::BadLockFile,
       {"文件夹", "rm -r '"}},
      {"pipe",
       [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       false,
       FolderLock::Refused::BadLockFile,
       {"管道"}},
      {"mode 000",
       [](const fs::path& f) {
         std::ofstream(f) << "";
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
         ::chmod(f.c_str(), 0);
       },
       true,
       FolderLock::Refused::BadLockFile,
       {"权限 000", "chmod 600 '"}},
      {"owned by root after a sudo run",
       [](const fs::path& f) {
         std::ofstream(f) << "1 quorvane-cli monitor\n";
         ::chmod(f.c_str(), 0600);
       },
       true,
       FolderLock::Refused::BadLockFile,
       {"root", "sudo", "nobody"}},
  };
  for (const LockFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asAnotherUser && ::geteuid() != 0) continue;  // needs root to make another user's file
    testing::TempFolder top;
    const fs::path folder = top.path() / "quorvane";
    fs::create_directories(folder);
    const fs::path lockFile = folder / FolderLock::kFileName;
    c.make(lockFile);
    const Outcome o = c.asAnotherUser ? tryTakeAs(kNobody, folder) : tryTake(folder);
    EXPECT_FALSE(o.taken);
    EXPECT_EQ(static_cast<int>(o.why), static_cast<int>(c.why));
    EXPECT_NE(o.message.find(lockFile.string()), std::string::npos) << o.message;
    for (const std::string& word : c.told) EXPECT_NE(o.message.find(word), std::string::npos) << word << o.message;
  }
}

TEST(FolderLock, aLinkIsNeverFollowedNorItsTargetWritten) {
  testing::TempFolder top;
  const fs::path target = top.file("elsewhere");
  std::ofstream(target) << "keep me\n";
  fs::create_symlink(target, top.file(FolderLock::kFileName));
  EXPECT_FALSE(FolderLock::take(top.path(), "测试").has_value());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me\n");
}

// A holder that says who it is is named; one whose line cannot be read (not a
// Quorvane, or a file written over) turns the program away all the same.
TEST(FolderLock, aHeldLockNamesItsHolderOrRefusesWhenItCannot) {
  const struct {
    const char* name;
    std::string line;
    FolderLock::Refused why;
    std::string told;
  } cases[] = {
      {"a holder's line", "4321 quorvane-cli monitor\n", FolderLock::Refused::Held,
       "quorvane-cli monitor（进程 4321）"},
      {"an empty file", "", FolderLock::Refused::BadLockFile, "没有写明是谁"},
      {"not a pid", "abc 窗口程序\n", FolderLock::Refused::BadLockFile, "没有写明是谁"},
      {"a line cut short", "4321 quorvane-cli mon", FolderLock::Refused::BadLockFile, "fuser -v '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder top;
    const fs::path file = top.file(FolderLock::kFileName);
    std::ofstream(file) << c.line;
    const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const Outcome o = tryTake(top.path());
    ::close(other);
    EXPECT_FALSE(o.taken);
    EXPECT_EQ(static_cast<int>(o.why), static_cast<int>(c.why));
    EXPECT_NE(o.message.find(c.told), std::string::npos) << o.message;
  }
}

TEST(FolderLock, aFreeLockIsTakenOnceAndDroppedWithItsHolder) {
  testing::TempFolder top;
  std::optional<FolderLock> first = FolderLock::take(top.path() / "new", "窗口程序 quorvane");
  ASSERT_TRUE(first.has_value()) << "the folder and the file are made when missing";
  const Outcome second = tryTake(top.path() / "new");
  EXPECT_FALSE(second.taken);
  EXPECT_EQ(second.why, FolderLock::Refused::Held);
  EXPECT_NE(second.message.find("窗口程序 quorvane（进程 " + std::to_string(::getpid()) + "）"), std::string::npos)
      << second.message;
  first.reset();
  EXPECT_TRUE(tryTake(top.path() / "new").taken);
}

// A folder that cannot hold a file holds no history either: that is said apart,
// so the window can run without a history as it always did.
TEST(FolderLock, aFolderThatCannotBeMadeIsToldApartFromABadLockFile) {
  testing::TempFolder top;
  std::ofstream(top.file("a-file")) << "x";
  const Outcome o = tryTake(top.file("a-file") / "quorvane");
  EXPECT_FALSE(o.taken);
  EXPECT_EQ(o.why, FolderLock::Refused::FolderUnusable);
  EXPECT_NE(o.message.find("无法写入"), std::string::npos) << o.message;
}

}  // namespace
}  // namespace quorvane
