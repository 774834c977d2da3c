// The data folder as the commands use it: the reading commands never write in
// it, whatever state it is in; every command ends with a message and its
// status whatever fails, never by an uncaught exception; what the program
// writes there is the user's alone; a SIGTERM at once ends the monitor cleanly.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "cli_fixture.h"
#include "core/folder_lock.h"
#include "core/settings.h"
#include "history/history_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Cli;
using testing::kNobody;

// What a listing shows of each entry under a folder: kind and rights, owner, size, when written, content.
using Entry = std::tuple<unsigned, uid_t, off_t, std::int64_t, std::string>;

std::map<fs::path, Entry> listing(const fs::path& top) {
  std::map<fs::path, Entry> all;
  std::error_code ec;
  if (!fs::exists(top, ec)) return all;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string content;
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    all[it->path()] = {info.st_mode, info.st_uid, info.st_size,
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, content};
  }
  return all;
}

void own(const fs::path& top, uid_t uid) {
  ASSERT_EQ(::chown(top.c_str(), uid, uid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(top))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
}

class CliFolder : public Cli {
 protected:
  Run runAs(bool asNobody, const std::vector<std::string>& args) {
    return asNobody ? finish(startAs(kNobody, args)) : run(args);
  }
  // A history with two titles, written by import and closed.
  void imported() { ASSERT_EQ(run({"import", titleFile({"甲款", "乙款"})}).code, 0); }
  // A folder outside the data folder that the other user may write into.
  std::string outside(const std::string& name) {
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    ::chown(out.c_str(), kNobody, kNobody);
    return (out / name).string();
  }
};

// The reading commands read the folder as it is and write nothing in it: no
// folder, no lock file, no log made, nothing rewritten, in a folder they may
// not write too, and beside a writer that holds the folder and has committed
// to its log what the file does not hold yet.
TEST_F(CliFolder, theReadingCommandsWriteNothingInTheDataFolder) {
  std::unique_ptr<SQLite::Database> writer;
  std::optional<FolderLock> window;
  const struct {
    const char* name;
    std::function<void()> make;
    bool asNobody;
    const char* shown;  // what `list` shows, besides its count
  } states[] = {
      {"no data folder", [] {}, false, "共0个宝贝"},
      {"a read-only data folder of another user",
       [&] {
         imported();
         own(dataHome(), kNobody);
         fs::permissions(dataFolder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       true, "乙款"},
      {"beside a writer holding the folder, its last commit in the log only",
       [&] {
         imported();
         window = FolderLock::take(dataFolder(), "窗口程序 quorvane");
         ASSERT_TRUE(window.has_value());
         writer = std::make_unique<SQLite::Database>((dataFolder() / "history.db").string(), SQLite::OPEN_READWRITE);
         writer->exec("PRAGMA wal_autocheckpoint = 0");
         writer->exec("UPDATE items SET title = '乙款改' WHERE title = '乙款'");
         writer->exec("BEGIN IMMEDIATE");
         writer->exec("UPDATE items SET title = '没提交的' WHERE title = '甲款'");
         ASSERT_TRUE(fs::exists(dataFolder() / "history.db-wal"));
       },
       false, "乙款改"},
      {"a writer killed with its log left",
       [&] {
         imported();
         auto monitor = start({"monitor", "--interval", "600"}, 60);
         const auto until = std::chrono::steady_clock::now() + 30s;
         while (monitor->out().find("距下次查询") == std::string::npos && std::chrono::steady_clock::now() < until) {
           std::this_thread::sleep_for(20ms);
         }
         monitor->signal(SIGKILL);
         monitor->wait(5s);
         ASSERT_TRUE(fs::exists(dataFolder() / "history.db-wal"));
         ASSERT_TRUE(fs::exists(dataFolder() / "history.db-shm"));
       },
       false, "已收录"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    writer.reset();
    window.reset();
    fs::remove_all(dataHome());
    state.make();
    const std::string csv = outside("导出.csv");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"history", "甲款"}, {"settings"}, {"export", csv}, {"--json", "list"}}) {
      SCOPED_TRACE(args[0] + " " + args.back());
      const auto before = listing(dataHome());
      const Run r = runAs(state.asNobody, args);
      EXPECT_EQ(listing(dataHome()), before) << "nothing in the data folder changed";
      EXPECT_FALSE(state.asNobody && r.err.find("readonly") != std::string::npos) << r.err;
      const bool noHistory = before.empty();
      EXPECT_EQ(r.code, noHistory && args[0] == "history" ? 2 : 0) << r.err;
      if (args[0] == "list") {
        EXPECT_NE(r.out.find(state.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("没提交的"), std::string::npos) << "nothing uncommitted: " << r.out;
      }
    }
  }
  writer.reset();
}

// Whatever fails, every command ends with what went wrong and its status (2),
// never by an exception nobody caught (an abort, status 134); what was not
// written is as it was.
TEST_F(CliFolder, everyCommandEndsWithAMessageAndItsStatusWhateverFails) {
  std::unique_ptr<SQLite::Database> holder;
  const auto damageTable = [&](const std::string& table) {
    SQLite::Database db((dataFolder() / "history.db").string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const int page = db.execAndGet("PRAGMA page_size").getInt();
    // The table and its indexes.
    std::vector<int> roots;
    SQLite::Statement q(db, "SELECT rootpage FROM sqlite_master WHERE tbl_name = ? AND rootpage > 0");
    q.bind(1, table);
    while (q.executeStep()) roots.push_back(q.getColumn(0).getInt());
    ASSERT_FALSE(roots.empty());
    std::fstream file(dataFolder() / "history.db", std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(static_cast<std::size_t>(page), '\x5A');
    for (const int root : roots) {
      file.seekp(static_cast<std::streamoff>(root - 1) * page);
      file.write(garbage.data(), page);
    }
  };
  const std::string titles = titleFile({"丙款"});
  ::chmod(titles.c_str(), 0644);
  ::chmod(folder.path().c_str(), 0755);
  struct Command {
    std::vector<std::string> args;
    int code;
  };
  const struct {
    const char* name;
    std::function<void()> make;
    bool asNobody;
    std::vector<Command> commands;
  } failures[] = {
      {"another connection holds the write lock past the wait",
       [&] {
         holder = std::make_unique<SQLite::Database>((dataFolder() / "history.db").string(), SQLite::OPEN_READWRITE);
         holder->exec("BEGIN IMMEDIATE");
         holder->exec("INSERT OR REPLACE INTO settings (name, value) VALUES ('held', '1')");
       },
       false,
       {{{"settings", "interval", "15"}, 2}, {{"import", titles}, 2}, {{"list"}, 0}, {{"history", "甲款"}, 0}}},
      {"a read-only history of another user",
       [&] {
         own(dataHome(), kNobody);
         ::chmod((dataFolder() / "history.db").c_str(), 0444);
       },
       true,
       {{{"settings", "interval", "15"}, 2}, {{"import", titles}, 2}, {{"list"}, 0}, {{"settings"}, 0}}},
      {"a damaged table of checks", [&] { damageTable("checks"); }, false, {{{"history", "甲款"}, 2}, {{"list"}, 0}}},
      {"a data folder its user cannot read",
       [&] {
         own(dataHome(), kNobody);
         ::chmod(dataFolder().c_str(), 0);
       },
       true,
       {{{"list"}, 2}, {{"history", "甲款"}, 2}, {{"settings"}, 2}, {{"export", outside("x.csv")}, 2}}},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    holder.reset();
    std::error_code ec;
    fs::permissions(dataFolder(), fs::perms::owner_all, ec);
    fs::remove_all(dataHome());
    imported();
    failure.make();
    for (const Command& c : failure.commands) {
      SCOPED_TRACE(c.args[0]);
      const Run r = runAs(failure.asNobody, c.args);
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
      if (c.code != 0) {
        EXPECT_FALSE(r.err.empty()) << "it says what went wrong";
      }
    }
    holder.reset();
    fs::permissions(dataFolder(), fs::perms::owner_all, ec);
    ::chmod((dataFolder() / "history.db").c_str(), 0600);
    if (std::string(failure.name) != "a damaged table of checks") {
      const Run list = runAs(failure.asNobody, {"list"});
      EXPECT_NE(list.out.find("甲款"), std::string::npos) << "the list is as it was: " << list.out << list.err;
      EXPECT_EQ(list.out.find("丙款"), std::string::npos) << list.out;
    }
  }
}

// An import writes the list and the folder it came from in one transaction:
// when the second cannot be written, the list is as it was.
TEST_F(CliFolder, anImportThatCannotBeWrittenWholeChangesNothing) {
  imported();
  {
    SQLite::Database db((dataFolder() / "history.db").string(), SQLite::OPEN_READWRITE);
    db.exec(std::string("CREATE TRIGGER refuse_folder BEFORE INSERT ON settings WHEN NEW.name = '") +
            std::string(settingEntry(Setting::TitleFolder).key) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const Run r = run({"import", titleFile({"丙款", "丁款"})});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  const Run list = run({"list"});
  EXPECT_NE(list.out.find("甲款"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("丙款"), std::string::npos) << "the list was not replaced: " << list.out;
}

// The data folder and the history in it are the user's alone: made so, and an
// earlier folder and file open to others are closed when a program writes there.
// A reading command changes nothing of it (the test above).
TEST_F(CliFolder, theDataFolderAndItsFilesAreTheUsersAlone) {
  const auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  imported();
  EXPECT_EQ(modeOf(dataFolder()), fs::perms::owner_all);
  EXPECT_EQ(modeOf(dataFolder() / "history.db"), file);
  EXPECT_EQ(modeOf(dataFolder() / FolderLock::kFileName), file);

  // As an earlier version left them.
  fs::permissions(dataFolder(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(dataFolder() / "history.db", file | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(run({"list"}).code, 0);
  EXPECT_NE(modeOf(dataFolder() / "history.db"), file) << "a reader changes nothing";
  auto monitor = start({"monitor", "--interval", "600"}, 60);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(dataFolder() / "history.db-shm") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(modeOf(dataFolder()), fs::perms::owner_all);
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm"}) {
    EXPECT_EQ(modeOf(dataFolder() / name), file) << name;
  }
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0) << monitor->err();

  const std::string csv = (folder.path() / "导出.csv").string();
  ASSERT_EQ(run({"export", csv}).code, 0);
  EXPECT_EQ(modeOf(csv), file) << "the shop's list, exported";
}

// A SIGTERM as early as it can come once the program runs ends the monitor
// through its shutdown flag: status 0 and the history whole, never 143.
TEST_F(CliFolder, aSigtermAtOnceEndsTheMonitorCleanly) {
  imported();
  const Run r = finish(startProgram(QUORVANE_CLI_PROBE, {"monitor"}, 60, {{"QUORVANE_TEST_SIGTERM_AT_START", "1"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(HistoryStore(dataFolder() / "history.db").quickCheck());
}

}  // namespace
}  // namespace quorvane
