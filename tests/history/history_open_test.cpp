#include "history/history_open.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "history/history_writer.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const auto kNow = std::chrono::system_clock::from_time_t(1384000000);

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A sound file with enough items to span many pages.
void writeSoundFile(const fs::path& file, int items) {
  HistoryStore store(file);
  ListRows rows;
  testing::StoreJournal journal(store);
  rows.setJournal(&journal);
  std::vector<std::string> titles;
  for (int i = 0; i < items; ++i) titles.push_back("宝贝标题第" + std::to_string(i) + "号 2013韩版修身连衣裙");
  store.writeBatch([&] { rows.replace(titles, 1000); });
  rows.setJournal(nullptr);
  store.markSound();
}

// Spoils the top page of a table's tree (pages count from 1).
void overwriteRootPage(const fs::path& file, const char* table) {
  const int root = SQLite::Database(file)
                       .execAndGet(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "'")
                       .getInt();
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(4096 * (root - 1) + 100);
  io << std::string(3000, '\x7f');
}

TEST(OpenHistory, damagedOrLaterFilesAreMovedAsideAndANewOneStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> prepare;
    HistoryOpening outcome;
    const char* movedPrefix;
    bool staleLog = false;
  } cases[] = {
      {"not a database",
       [](const fs::path& f) {
         writeAll(f, std::string(4096, 'x'));
         writeAll(f.string() + "-wal", "not a log either");
       },
       HistoryOpening::MovedAsideCorrupt, "history.db.damaged-", true},
      {"cut short", [](const fs::path& f) { writeAll(f, "SQLite format 3\0"); }, HistoryOpening::MovedAsideCorrupt,
       "history.db.damaged-"},
      {"a page overwritten",
       [](const fs::path& f) {
         writeSoundFile(f, 3000);
         overwriteRootPage(f, "items");
       },
       HistoryOpening::MovedAsideCorrupt, "history.db.damaged-"},
      {"a page overwritten, the last writes still in the log",
       [](const fs::path& f) {
         writeSoundFile(f, 3000);
         SQLite::Database db(f, SQLite::OPEN_READWRITE);
         sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);  // as if killed
         db.exec("INSERT INTO settings (name, value) VALUES ('recent', 'the last writes')");
         overwriteRootPage(f, "items");
       },
       HistoryOpening::MovedAsideCorrupt, "history.db.damaged-", true},
      {"a list with a gap in its numbering, as this program never writes it",
       [](const fs::path& f) {
         writeSoundFile(f, 10);
         SQLite::Database(f, SQLite::OPEN_READWRITE).exec("UPDATE items SET position = 12 WHERE position = 3");
       },
       HistoryOpening::MovedAsideCorrupt, "history.db.damaged-"},
      {"from a later version",
       [](const fs::path& f) {
         SQLite::Database db(f, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         db.exec("CREATE TABLE future (x); PRAGMA user_version = 99");
       },
       HistoryOpening::MovedAsideNewer, "history.db.newer-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const fs::path file = folder.file(kHistoryFileName);
    c.prepare(file);
    const std::string before = readAll(file);
    const std::string logBefore = readAll(file.string() + "-wal");

    OpenedHistory opened = openHistory(folder.path(), kNow);
    ASSERT_EQ(opened.outcome, c.outcome);
    ASSERT_NE(opened.store, nullptr) << "a new file was started";
    EXPECT_TRUE(opened.list.rows.empty());
    EXPECT_EQ(opened.movedTo.filename().string().rfind(c.movedPrefix, 0), 0u) << opened.movedTo;
    EXPECT_EQ(readAll(opened.movedTo), before) << "the old file is kept as it was";
    EXPECT_NE(historyOpeningMessage(opened).find(opened.movedTo.string()), std::string::npos);
    if (c.staleLog) {
      EXPECT_EQ(readAll(opened.movedTo.string() + "-wal"), logBefore) << "the log went with it, untouched";
    }

    ListRows rows;
    testing::StoreJournal journal(*opened.store);
    rows.setJournal(&journal);
    rows.replace({"新的开始"}, 1000);
    rows.setJournal(nullptr);
    opened.store.reset();
    OpenedHistory again = openHistory(folder.path(), kNow);
    EXPECT_EQ(again.outcome, HistoryOpening::Opened) << "the new file is sound";
    ASSERT_EQ(again.list.rows.size(), 1u);
    EXPECT_EQ(historyOpeningMessage(again), "");
  }
}

// Nothing here may be opened as a file: a pipe would hold the start for ever.
TEST(OpenHistory, aFolderOrPipeInTheFilesPlaceIsMovedAsideAndANewOneStarts) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"a pipe", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
      {"a link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    testing::TempFolder folder;
    const fs::path file = folder.file(kHistoryFileName);
    prepare(file);
    OpenedHistory opened = openHistory(folder.path(), kNow);
    EXPECT_EQ(opened.outcome, HistoryOpening::MovedAsideCorrupt);
    ASSERT_NE(opened.store, nullptr) << "a new file was started";
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::exists(fs::symlink_status(opened.movedTo))) << "what was there is kept under the new name";
  }
}

TEST(OpenHistory, damageBeyondTheListIsFoundByTheWriterAndMovedAsideAtTheNextStart) {
  testing::TempFolder folder;
  const fs::path file = folder.file(kHistoryFileName);
  {
    HistoryStore store(file);
    ListRows rows;
    testing::StoreJournal journal(store);
    rows.setJournal(&journal);
    store.writeBatch([&] {
      rows.replace({"甲", "乙"}, 1000);
      for (int i = 0; i < 20000; ++i) rows.applyCheck(i % 2, testing::found("1"), 2000 + i);
    });
    rows.setJournal(nullptr);
    store.markSound();
  }
  overwriteRootPage(file, "checks");

  OpenedHistory opened = openHistory(folder.path(), kNow);
  ASSERT_EQ(opened.outcome, HistoryOpening::Opened) << "the list is sound, and a start only checks the list";
  EXPECT_EQ(opened.list.rows.size(), 2u);
  {
    HistoryWriter::Options options;
    options.checkAfter = std::chrono::milliseconds(0);
    HistoryWriter writer(std::move(opened.store), options);
    ASSERT_TRUE(testing::waitUntil([&] { return writer.damaged(); })) << "the whole file is checked after the start";
    EXPECT_TRUE(writer.checksOf(1).empty());
    EXPECT_TRUE(writer.trouble().damaged) << "nothing more is written into a damaged file";
  }
  EXPECT_EQ(openHistory(folder.path(), kNow).outcome, HistoryOpening::MovedAsideCorrupt);
  EXPECT_EQ(openHistory(folder.path(), kNow).outcome, HistoryOpening::Opened) << "the mark went with the file";
}

TEST(OpenHistory, twoDamagedFilesInOneSecondKeepBoth) {
  testing::TempFolder folder;
  const fs::path file = folder.file(kHistoryFileName);
  writeAll(file, std::string(4096, 'a'));
  const fs::path first = openHistory(folder.path(), kNow).movedTo;
  writeAll(file, std::string(4096, 'b'));
  const fs::path second = openHistory(folder.path(), kNow).movedTo;
  EXPECT_NE(first, second);
  EXPECT_EQ(readAll(first), std::string(4096, 'a'));
  EXPECT_EQ(readAll(second), std::string(4096, 'b'));
}

TEST(OpenHistory, aFolderThatCannotBeWrittenRunsWithoutHistory) {
  testing::TempFolder folder;
  writeAll(folder.file("a-file"), "x");
  std::vector<fs::path> unusable = {folder.file("a-file") / "data"};
  if (::geteuid() != 0) {  // permissions do not stop root
    fs::create_directories(folder.file("locked"));
    fs::permissions(folder.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    unusable.push_back(folder.file("locked"));
  }
  for (const fs::path& place : unusable) {
    SCOPED_TRACE(place);
    const OpenedHistory opened = openHistory(place, kNow);
    EXPECT_EQ(opened.outcome, HistoryOpening::Unavailable);
    EXPECT_EQ(opened.store, nullptr);
    EXPECT_NE(historyOpeningMessage(opened).find("不保存收录记录"), std::string::npos);
  }
}

// The history is the user's alone: a new one is made so, with its log and
// index, and the folder and what an earlier version left open there are closed
// to others at the opening.
TEST(OpenHistory, theHistoryAndItsFolderAreTheUsersAlone) {
  testing::TempFolder top;
  const fs::path folder = top.path() / "quorvane";
  const auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  {
    const OpenedHistory made = openHistory(folder, kNow);
    ASSERT_NE(made.store, nullptr);
    made.store->setSetting("interval", "15");
    EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
    for (const char* name : {"history.db", "history.db-wal", "history.db-shm"}) {
      EXPECT_EQ(modeOf(folder / name), file) << name;
    }
  }
  // As an earlier version left them: open to every local user.
  const fs::perms open = file | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder / "history.db", open);
  writeAll(folder / "alerts-set-aside.txt", "x");
  fs::permissions(folder / "alerts-set-aside.txt", open);
  const OpenedHistory opened = openHistory(folder, kNow);
  ASSERT_NE(opened.store, nullptr);
  EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
  EXPECT_EQ(modeOf(folder / "history.db"), file);
  EXPECT_EQ(modeOf(folder / "alerts-set-aside.txt"), file);
}

// The marks beside the history are written from the writer's thread: a folder
// that cannot be looked into (no right to enter it) never ends the program.
TEST(OpenHistory, theMarksBesideTheHistoryNeverThrowWhereTheFolderCannotBeEntered) {
  testing::TempFolder top;
  const fs::path folder = top.path() / "closed";
  fs::create_directories(folder);
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
  // In a child, as another user when the tests run as root (whom no rights stop).
  const pid_t child = ::fork();
  if (child == 0) {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    try {
      markHistoryUnsaved(folder / kHistoryFileName);
      markHistoryDamaged(folder / kHistoryFileName);
      clearHistoryUnsaved(folder / kHistoryFileName);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an exception";
}

// A long list is read in two halves at once: read into a loader, the rows are
// the same as the list read whole and made into rows after, and the list read
// keeps none of its own (a start never holds the list twice).
TEST(OpenHistory, aListReadIntoALoaderIsTheListReadWhole) {
  testing::TempFolder folder;
  const fs::path file = folder.file(kHistoryFileName);
  ItemId reference = 0;
  {
    HistoryStore store(file);
    ListRows rows;
    testing::StoreJournal journal(store);
    rows.setJournal(&journal);
    std::vector<std::string> titles;
    for (int i = 0; i < 25'000; ++i) titles.push_back("宝贝标题第" + std::to_string(i) + "号");
    store.writeBatch([&] {
      rows.replace(titles, 1000);
      for (int row : {0, 12'499, 12'500, 24'999}) rows.applyCheck(row, testing::found("7"), 2000 + row);
      rows.applyCheck(3, testing::notFound(), 3000);
      rows.applyCheck(24'999, testing::notFound(), 40'000);  // 待确认 when it stopped: held after a start
      reference = rows.row(12'500)->item.id;
      rows.remove({5});  // off the list, kept for its title
    });
    rows.setJournal(nullptr);
    store.markSound();
  }
  ListRows whole;
  whole.setReference(reference);
  whole.restore(openHistory(folder.path(), kNow).list);

  ListLoader loader;
  OpenedHistory opened = openHistory(folder.path(), kNow, &loader);
  ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
  EXPECT_TRUE(opened.list.rows.empty());
  ListRows loaded;
  loaded.setReference(reference);
  loaded.restore(std::move(opened.list), &loader);

  ASSERT_EQ(loaded.count(), 24'999);
  EXPECT_EQ(shownState(*loaded.row(24'998)), RowState::Held);
  EXPECT_TRUE(loaded.row(12'499)->reference);
  const StoredList a = whole.snapshot(), b = loaded.snapshot();
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    ASSERT_EQ(a.rows[i].item, b.rows[i].item) << i;
    ASSERT_EQ(a.rows[i].shown, b.rows[i].shown) << i;
  }
  ASSERT_EQ(b.offList.size(), 1u);
  EXPECT_EQ(b.offList[0].item, a.offList[0].item);
  for (int row = 0; row < loaded.count(); ++row) {
    ASSERT_EQ(loaded.row(row)->reference, whole.row(row)->reference) << row;
  }
}

// A loader never keeps rows of an opening that gave no list: the list of a
// moved-aside file, of a folder that cannot be written, or of an earlier read.
TEST(OpenHistory, anOpeningWithoutAListLeavesTheLoaderEmpty) {
  testing::TempFolder folder;
  writeSoundFile(folder.file(kHistoryFileName), 3000);
  overwriteRootPage(folder.file(kHistoryFileName), "items");
  ListLoader loader;
  loader.sized(3);
  EXPECT_EQ(openHistory(folder.path(), kNow, &loader).outcome, HistoryOpening::MovedAsideCorrupt);
  EXPECT_TRUE(loader.take().empty());

  writeAll(folder.file("a-file"), "x");
  loader.sized(3);
  EXPECT_EQ(openHistory(folder.file("a-file") / "data", kNow, &loader).outcome, HistoryOpening::Unavailable);
  EXPECT_TRUE(loader.take().empty());
}

TEST(OpenHistory, soundAndEmptyFilesOpenAsTheyAre) {
  testing::TempFolder folder;
  const fs::path file = folder.file(kHistoryFileName);
  writeAll(file, "");
  EXPECT_EQ(openHistory(folder.path(), kNow).outcome, HistoryOpening::Opened) << "an empty file is a new database";
  fs::remove(file);
  writeSoundFile(file, 10);
  const OpenedHistory opened = openHistory(folder.path(), kNow);
  EXPECT_EQ(opened.outcome, HistoryOpening::Opened);
  EXPECT_EQ(opened.list.rows.size(), 10u);
  EXPECT_TRUE(opened.movedTo.empty());
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A folder too deep for the database library is not "a folder that cannot be
// written": the message says what is wrong.
TEST(OpenHistory, aFolderTooDeepForTheFileSaysWhatIsWrong) {
  testing::TempFolder folder;
  std::filesystem::path deep = folder.path();
  while (deep.string().size() < 1009) deep /= "很长的文件夹名字";
  std::filesystem::create_directories(deep);
  const OpenedHistory opened = openHistory(deep, std::chrono::system_clock::now());
  if (opened.outcome != HistoryOpening::Unavailable) GTEST_SKIP() << "this SQLite takes paths this long";
  const std::string message = historyOpeningMessage(opened);
  EXPECT_EQ(message.find("数据文件夹无法写入"), std::string::npos) << message;
  EXPECT_NE(message.find("收录记录文件无法打开"), std::string::npos) << message;
}

}  // namespace
}  // namespace quorvane
