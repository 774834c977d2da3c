/*
 * Tests FolderLock, the lock file in a data folder, through take, inspect, holder and
 * folderRefusedMessage. tryTake calls inspect and then take in this process and gathers both
 * answers with the refusal message into an Outcome. tryTakeAs does the same in a forked child that
 * first switches to another uid, and sends the Outcome back over a pipe as two code characters
 * followed by the message. contents snapshots every regular file so a test can show that a refused
 * attempt wrote nothing. The cases cover unusable lock files, locks held through a second
 * descriptor, a free lock's life, folder permissions and a folder that cannot be made.
 */
#include "core/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The uid and gid the child switches to and that some lock files are given; cases that need it run
// only when the effective uid is 0.
constexpr uid_t kNobody = 65534;

// The result of one attempt. why is compared only when taken is false, and inspected stays empty
// when inspect finds nothing to refuse.
struct Outcome {
  bool taken = false;
  FolderLock::Refused why = FolderLock::Refused::Held;
  std::string message;
  std::optional<FolderLock::Refused> inspected;  // what a reading program is told
};

Outcome tryTake(const fs::path& folder) {
  Outcome o;
  // inspect runs before take, so it sees the folder as it was before this attempt could create
  // anything.
  if (const std::optional<FolderLock::Refusal> refused = FolderLock::inspect(folder)) o.inspected = refused->why;
  FolderLock::Refusal refusal;
  const std::optional<FolderLock> lock = FolderLock::take(folder, "测试", &refusal);
  o.taken = lock.has_value();
  o.why = refusal.why;
  // The message is built only on refusal, from the Refusal that take filled in.
  if (!lock) o.message = folderRefusedMessage(refusal, folder);
  return o;
}

// Encodes a reason as one digit from its enum value, or '-' for none; tryTakeAs decodes it by
// subtracting '0', so this works only for values 0 to 9.
char code(std::optional<FolderLock::Refused> why) {
  return why ? static_cast<char>('0' + static_cast<int>(*why)) : '-';
}

// The same in a child that runs as another user (the tests run as root, who may open anything).
Outcome tryTakeAs(uid_t uid, const fs::path& folder) {
  // The child's Outcome is gone when it exits, so it travels back through this pipe as text.
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    // The group is changed first because a process that has dropped root can no longer change its
    // gid; exit code 3 makes the parent return an empty Outcome.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const Outcome o = tryTake(folder);
    // First character is 'T' or the refusal code, second is the inspect code or '-', and the rest
    // is the message; a refusal with code 1 and nothing from inspect gives "1-" plus the message.
    const std::string text = std::string(1, o.taken ? 'T' : code(o.why)) + code(o.inspected) + o.message;
    const ssize_t written = ::write(pipe[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes only once every write end is closed; the parent closed
  // its copy above so that this loop can end.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that failed to switch user, wrote short or died yields a default Outcome with nothing
  // inspected, so the caller's assertions fail instead of reading garbage.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 2) return {};
  Outcome o;
  o.taken = text[0] == 'T';
  // why is decoded only for a refusal, since 'T' is not a code.
  if (!o.taken) o.why = static_cast<FolderLock::Refused>(text[0] - '0');
  if (text[1] != '-') o.inspected = static_cast<FolderLock::Refused>(text[1] - '0');
  o.message = text.substr(2);
  return o;
}

// Every regular file under the folder with its content, links not followed.
std::map<fs::path, std::string> contents(const fs::path& folder) {
  std::map<fs::path, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a symlink to a file would count as regular without the
    // is_symlink test.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Keyed by path, so comparing two snapshots catches added, removed and changed files.
    all[entry.path()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// make plants the lock file to test, and told lists the substrings the refusal message must
// contain besides the lock file's path.
struct LockFileCase {
  const char* name;
  std::function<void(const fs::path& lockFile)> make;
  bool asAnotherUser;  // taken by nobody, not by root (who may open anything)
  FolderLock::Refused why;
  std::vector<std::string> told;  // what the message must name besides the path
};

// A lock file the program did not make is never used as if it were the lock:
// every program, a reading one too, is turned away with what is wrong and how
// to mend it, and nothing is written into it or through it.
TEST(FolderLock, aLockFileThatCannotBeUsedTurnsTheProgramAwayAndSaysHowToMendIt) {
  const LockFileCase cases[] = {
      {"dangling symlink",
       [](const fs::path& f) { fs::create_symlink(f.parent_path() / "nowhere", f); },
       false,
       FolderLock::Refused::BadLockFile,
       {"符号链接", "不存在", "rm '"}},
      {"symlink to a file",
       [](const fs::path& f) {
         // The target has content, so a write through the link would change the snapshot.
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
         // Empty and owned by kNobody with mode 0, so even its owner cannot open it.
         std::ofstream(f) << "";
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
         ::chmod(f.c_str(), 0);
       },
       true,
       FolderLock::Refused::BadLockFile,
       {"权限 000", "chmod 600 '"}},
      {"owned by root after a sudo run",
       [](const fs::path& f) {
         // Created by the test process and left with its owner, so the kNobody child cannot open a
         // 0600 file.
         std::ofstream(f) << "1 quorvane-cli monitor\n";
         ::chmod(f.c_str(), 0600);
       },
       true,
       FolderLock::Refused::BadLockFile,
       {"root", "sudo", "nobody"}},
      {"owned by root, readable by all",
       [](const fs::path& f) {
         std::ofstream(f) << "1 quorvane-cli monitor\n";
         ::chmod(f.c_str(), 0644);
       },
       true,
       FolderLock::Refused::BadLockFile,
       {"root", "nobody", "sudo chown nobody '"}},
      {"another user's file, taken by root",
       [](const fs::path& f) {
         // Owned by kNobody but taken by the test process itself.
         std::ofstream(f) << "1 quorvane-cli monitor\n";
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
       },
       false,
       FolderLock::Refused::BadLockFile,
       {"nobody", "root"}},
      {"hard link to the owner's title file",
       [](const fs::path& f) {
         // Placed in top, outside the data folder, yet sharing its inode with the lock file; the
         // snapshot covers top, so a write would show.
         std::ofstream(f.parent_path().parent_path() / "宝贝全称.txt") << "连衣裙 韩版\r\n唯一款\r\n";
         fs::create_hard_link(f.parent_path().parent_path() / "宝贝全称.txt", f);
       },
       false,
       FolderLock::Refused::BadLockFile,
       {"硬链接", "rm '"}},
      {"hard link to a lock file elsewhere",
       [](const fs::path& f) {
         std::ofstream(f.parent_path().parent_path() / "other.lock") << "";
         fs::create_hard_link(f.parent_path().parent_path() / "other.lock", f);
       },
       false,
       FolderLock::Refused::BadLockFile,
       {"硬链接"}},
  };
  for (const LockFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Making a file owned by another user needs root.
    if (c.asAnotherUser && ::geteuid() != 0) continue;  // needs root to make another user's file
    testing::TempFolder top;
    const fs::path folder = top.path() / "quorvane";
    fs::create_directories(folder);
    const fs::path lockFile = folder / FolderLock::kFileName;
    c.make(lockFile);
    // The snapshot spans top rather than the data folder, so link targets placed beside it are
    // checked too.
    const std::map<fs::path, std::string> before = contents(top.path());
    const Outcome o = c.asAnotherUser ? tryTakeAs(kNobody, folder) : tryTake(folder);
    EXPECT_FALSE(o.taken);
    EXPECT_EQ(static_cast<int>(o.why), static_cast<int>(c.why));
    // inspect must refuse as well, for the same reason as take.
    ASSERT_TRUE(o.inspected.has_value()) << "a reading program is turned away too";
    EXPECT_EQ(static_cast<int>(*o.inspected), static_cast<int>(c.why));
    EXPECT_EQ(contents(top.path()), before) << "nothing written";
    EXPECT_NE(o.message.find(lockFile.string()), std::string::npos) << o.message;
    for (const std::string& word : c.told) EXPECT_NE(o.message.find(word), std::string::npos) << word << o.message;
  }
}

// A symlink planted as the lock file directly in top must not be taken, and its target must keep
// its content.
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
  // Only a "pid what" line ending in a newline names a holder; an empty file, a non-numeric pid or
  // a line without its newline is a bad lock file.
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
    // flock locks belong to an open file description, so this second descriptor's exclusive lock
    // refuses take within the same process and no child is needed.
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
  const fs::path folder = top.path() / "new";
  // Asking about a missing folder reports nothing and must not create it.
  EXPECT_FALSE(FolderLock::inspect(folder).has_value());
  EXPECT_FALSE(FolderLock::holder(folder).has_value());
  EXPECT_FALSE(fs::exists(folder)) << "asking made nothing";
  std::optional<FolderLock> first = FolderLock::take(folder, "窗口程序 quorvane");
  ASSERT_TRUE(first.has_value()) << "the folder and the file are made when missing";
  // The folder ends up 0700 and the lock file 0600.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << "the folder is the user's alone";
  const fs::path file = folder / FolderLock::kFileName;
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const auto line = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string holderLine = line();
  // A second take in the same process opens a new descriptor and is refused as Held, naming this
  // process's pid and the what string.
  const Outcome second = tryTake(folder);
  EXPECT_FALSE(second.taken);
  EXPECT_EQ(second.why, FolderLock::Refused::Held);
  // A held lock is no reason to refuse a reader, so inspect returns nothing.
  EXPECT_FALSE(second.inspected.has_value()) << "a reader reads beside the holder";
  EXPECT_NE(second.message.find("窗口程序 quorvane（进程 " + std::to_string(::getpid()) + "）"), std::string::npos)
      << second.message;
  ASSERT_TRUE(FolderLock::holder(folder).has_value());
  EXPECT_EQ(FolderLock::holder(folder)->what, "窗口程序 quorvane");
  EXPECT_EQ(line(), holderLine) << "asking who holds it writes nothing";
  // Destroying the FolderLock releases the lock but leaves the holder line in the file.
  first.reset();
  EXPECT_FALSE(FolderLock::holder(folder).has_value());
  EXPECT_EQ(line(), holderLine) << "nor when nobody does";
  // Once released, the lock can be taken again.
  EXPECT_TRUE(tryTake(folder).taken);
}

// A data folder that is there already is closed to others when a program takes it.
TEST(FolderLock, anOpenDataFolderIsClosedToOthersWhenTaken) {
  testing::TempFolder top;
  const fs::path folder = top.path() / "quorvane";
  fs::create_directories(folder);
  // perms::all is 0777; take must narrow it to owner only.
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(FolderLock::take(folder, "测试").has_value());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

// A folder that cannot hold a file holds no history either: that is said apart,
// so the window can run without a history as it always did.
TEST(FolderLock, aFolderThatCannotBeMadeIsToldApartFromABadLockFile) {
  testing::TempFolder top;
  std::ofstream(top.file("a-file")) << "x";
  // The folder would sit under a regular file and cannot be created, which must be reported as
  // FolderUnusable, not BadLockFile.
  const Outcome o = tryTake(top.file("a-file") / "quorvane");
  EXPECT_FALSE(o.taken);
  EXPECT_EQ(o.why, FolderLock::Refused::FolderUnusable);
  EXPECT_NE(o.message.find("无法写入"), std::string::npos) << o.message;
}

}  // namespace
}  // namespace quorvane
