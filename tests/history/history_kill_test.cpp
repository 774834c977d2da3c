// The history survives the process being killed (SIGKILL) at any moment of a
// write: a child writes without pause, is killed after a random time, and the
// file is opened again and checked, round after round on the same file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/settings.h"
#include "earlier_layouts.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
#include "seeded_history.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"

extern char** environ;

namespace quorvane {
namespace {

// A running child and what it has said so far.
class WritingChild {
 public:
  WritingChild(const std::filesystem::path& folder, unsigned seed) : WritingChild(folder, std::to_string(seed)) {}
  WritingChild(const std::filesystem::path& folder, const std::string& mode) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string folderText = folder.string(), seedText = mode;
    char* argv[] = {const_cast<char*>(QUORVANE_HISTORY_KILL_CHILD), const_cast<char*>(folderText.c_str()),
                    const_cast<char*>(seedText.c_str()), nullptr};
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_reader = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(m_mutex);
        m_output.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~WritingChild() {
    killNow();
    if (m_reader.joinable()) m_reader.join();
  }
  bool started() const { return m_pid > 0; }
  // Kills it and gives its exit status.
  int killNow() {
    if (m_pid <= 0) return m_status;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &m_status, 0);
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
    return m_status;
  }
  // The last check count the child reported as written; -1 before the first.
  long long lastCheckCount() {
    std::lock_guard lock(m_mutex);
    std::istringstream lines(m_output);
    std::string kind;
    long long value = 0, last = -1;
    while (lines >> kind >> value) {
      if (kind == "C") last = value;
    }
    return last;
  }
  std::string output() {
    std::lock_guard lock(m_mutex);
    return m_output;
  }
  std::size_t lines() {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_output.begin(), m_output.end(), '\n'));
  }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_output;
};

TEST(HistoryKill, killedAtRandomMomentsTheFileStaysSoundAndLosesAtMostTheCheckInFlight) {
  testing::TempFolder folder;
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  long long written = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      WritingChild child(folder.path(), static_cast<unsigned>(random()));
      ASSERT_TRUE(child.started());
      // Wait until it writes, then a random moment more.
      for (int i = 0; i < 2000 && child.lines() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_GE(child.lines(), 2u) << "the child never wrote";
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 150'000));
      const int status = child.killNow();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "it was writing when killed";
      written = std::max(written, child.lastCheckCount());
    }

    {
      SQLite::Database db(folder.file(kHistoryFileName), SQLite::OPEN_READWRITE);
      EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
      const long long kept = db.execAndGet("SELECT COUNT(*) FROM checks").getInt64();
      EXPECT_GE(kept, written) << "a check reported written is in the file";
      EXPECT_LE(kept, written + 1) << "only the check in flight may be more";
      written = kept;
      // A list is replaced whole or not at all: its rows are numbered 1..n without a gap.
      SQLite::Statement rows(db,
                             "SELECT COUNT(*), MIN(position), MAX(position), COUNT(DISTINCT position) "
                             "FROM items WHERE position IS NOT NULL");
      ASSERT_TRUE(rows.executeStep());
      const int n = rows.getColumn(0).getInt();
      EXPECT_GE(n, 200);
      EXPECT_EQ(rows.getColumn(1).getInt(), 1);
      EXPECT_EQ(rows.getColumn(2).getInt(), n);
      EXPECT_EQ(rows.getColumn(3).getInt(), n);
    }
    const OpenedHistory opened = openHistory(folder.path(), std::chrono::system_clock::now());
    ASSERT_EQ(opened.outcome, HistoryOpening::Opened) << "never moved aside after a kill";
  }
  EXPECT_GT(written, 0);
}

// Kills the child running `mode` on the folder at random moments, round after
// round, until it says it rests (or the rounds run out); after each kill the
// file is checked whole.
void killWhileItKeeps(const std::filesystem::path& folder, std::mt19937& random, int rounds) {
  bool rests = false;
  for (int round = 0; round < rounds && !rests; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WritingChild child(folder, std::string("upkeep"));
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 4000 && child.lines() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 120'000));
    child.killNow();
    rests = child.output().find('S') != std::string::npos;
    SQLite::Database db(folder / kHistoryFileName, SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
}

// Lets a writer do all its upkeep on the folder's history, as a start does.
void keep(const std::filesystem::path& folder) { testing::settleFolder(folder); }

void expectSameForEver(const testing::Snapshot& got, const testing::Snapshot& expected) {
  ASSERT_EQ(got.list.rows.size(), expected.list.rows.size());
  for (std::size_t i = 0; i < got.timelines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.list.rows[i].item, expected.list.rows[i].item);
    EXPECT_EQ(got.timelines[i].changes, expected.timelines[i].changes);
    EXPECT_EQ(got.timelines[i].membership, expected.timelines[i].membership);
    EXPECT_EQ(got.timelines[i].totals, expected.timelines[i].totals);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(got.days, expected.days);
}

// A file of an earlier version, with checks old enough to go: killed while it
// is put aside and taken in, swept or given pages back, round after round, it
// ends up as the same file kept without a kill.
TEST(HistoryKill, killedWhileAnEarlierFileIsTakenInItStillEndsWithEverythingItMeant) {
  testing::TempFolder folder;
  const auto reference = folder.path() / "reference";
  const auto killed = folder.path() / "killed";
  std::filesystem::create_directories(reference);
  std::filesystem::create_directories(killed);
  const auto live = folder.file("live.db");
  testing::seed(live, 600, 160, toEpochMs(std::chrono::system_clock::now()) - 50 * testing::kDay, 7000);
  writeEarlierLayout(live, reference / kHistoryFileName, 2);
  std::filesystem::copy_file(reference / kHistoryFileName, killed / kHistoryFileName);
  keep(reference);

  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  killWhileItKeeps(killed, random, 30);
  keep(killed);

  const testing::Snapshot expected = testing::readFolder(reference), got = testing::readFolder(killed);
  expectSameForEver(got, expected);
  for (std::size_t i = 0; i < got.timelines.size() && !::testing::Test::HasFailure(); ++i) {
    EXPECT_EQ(got.timelines[i].lastChecks, expected.timelines[i].lastChecks);
  }
  SQLite::Database db(killed / kHistoryFileName);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM checks").getInt64(), 600 * kLastChecksKept)
      << "the old checks went in the end";
  for (const auto& entry : std::filesystem::directory_iterator(killed)) {
    EXPECT_EQ(entry.path().filename().string().find(".earlier-"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
  }
}

// A file far over its budget: killed while the oldest checks go and their
// pages are given back, it ends within the budget with all it keeps for ever.
TEST(HistoryKill, killedWhileTheFileMakesRoomItEndsWithinItsBudgetWithAllItKeepsForEver) {
  testing::TempFolder folder;
  const auto killed = folder.path() / "killed";
  std::filesystem::create_directories(killed);
  testing::seed(killed / kHistoryFileName, 300, 500, toEpochMs(std::chrono::system_clock::now()) - 5 * testing::kDay,
                2500);
  HistoryStore(killed / kHistoryFileName).setSetting(std::string(settingEntry(Setting::HistorySizeMb).key), "2");
  const testing::Snapshot expected = testing::readFolder(killed);
  ASSERT_GT(historyDiskBytes(killed / kHistoryFileName), 6 << 20);

  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  killWhileItKeeps(killed, random, 30);
  keep(killed);
  EXPECT_LE(historyDiskBytes(killed / kHistoryFileName), 2 << 20);
  expectSameForEver(testing::readFolder(killed), expected);
}

// An import killed at any moment leaves the list it replaced or the new one
// whole: never a part of either.
TEST(HistoryKill, anImportKilledAtAnyMomentLeavesOneWholeList) {
  testing::TempFolder folder;
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      WritingChild child(folder.path(), std::string("import"));
      ASSERT_TRUE(child.started());
      for (int i = 0; i < 4000 && child.lines() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400'000));
      child.killNow();
    }
    const OpenedHistory opened = openHistory(folder.path(), std::chrono::system_clock::now());
    ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
    const std::size_t n = opened.list.rows.size();
    ASSERT_TRUE(n == 30'000 || n == 20'000) << n << " rows";
    const std::string stem = n == 30'000 ? "单数款" : "双数款";
    for (std::size_t i = 0; i < n; i += 997) ASSERT_EQ(opened.list.rows[i].item.title, stem + std::to_string(i));
  }
}

}  // namespace
}  // namespace quorvane
