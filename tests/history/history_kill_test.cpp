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

#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_writer.h"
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

// A file of an earlier version, with checks old enough to go: killed while
// its writer derives its figures, sweeps or gives pages back, round after
// round, it ends up as the same file kept without a kill.
TEST(HistoryKill, killedWhileTheWriterKeepsTheFileItStillEndsWithEverythingItMeant) {
  testing::TempFolder folder;
  const auto seedOld = [](const std::filesystem::path& file) {
    HistoryStore store(file, 2);
    StoreJournal journal(store);
    ListRows rows;
    rows.setJournal(&journal);
    const EpochMs from = toEpochMs(std::chrono::system_clock::now()) - 50LL * 24 * 3600 * 1000;
    store.writeBatch([&] {
      std::vector<std::string> titles;
      for (int i = 0; i < 600; ++i) titles.push_back("宝贝" + std::to_string(i));
      rows.replace(titles, from);
      EpochMs at = from;
      for (int n = 0; n < 160; ++n) {
        for (int i = 0; i < 600; ++i, at += 7000) {
          const auto verdict = (n / (3 + i % 7)) % 3 == 1 ? CheckVerdict::NotIndexed
                               : n % 17 == i % 17         ? CheckVerdict::Failed
                                                          : CheckVerdict::Indexed;
          const auto applied = rows.applyCheck(i, testing::outcomeOf(verdict), at);
          if (applied && applied->confirmedMiss) rows.confirmDrop(i, at);
        }
      }
    });
    rows.setJournal(nullptr);
    store.markSound();
  };
  const auto reference = folder.path() / "reference";
  const auto killed = folder.path() / "killed";
  std::filesystem::create_directories(reference);
  std::filesystem::create_directories(killed);
  seedOld(reference / kHistoryFileName);
  std::filesystem::copy_file(reference / kHistoryFileName, killed / kHistoryFileName);

  // What the file must come to: kept in one go, without a kill.
  const auto keep = [](const std::filesystem::path& file) {
    auto store = std::make_unique<HistoryStore>(file);
    store->markSound();
    HistoryWriter writer(std::move(store));
    writer.settle();
  };
  keep(reference / kHistoryFileName);

  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  bool settledInChild = false;
  for (int round = 0; round < 30 && !settledInChild; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WritingChild child(killed, std::string("upkeep"));
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 4000 && child.lines() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(child.lines(), 1u) << "the child never opened the file";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 120'000));
    child.killNow();
    settledInChild = child.output().find('S') != std::string::npos;
    SQLite::Database db(killed / kHistoryFileName, SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
  keep(killed / kHistoryFileName);

  HistoryStore expected(reference / kHistoryFileName), got(killed / kHistoryFileName);
  const StoredList list = expected.loadList();
  ASSERT_EQ(got.loadList().rows.size(), list.rows.size());
  const StoredList gotList = got.loadList();
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const ItemId id = list.rows[i].item.id;
    SCOPED_TRACE(list.rows[i].item.title);
    EXPECT_EQ(gotList.rows[i].item, list.rows[i].item);
    const ItemTimeline a = expected.timelineOf(id), b = got.timelineOf(id);
    EXPECT_EQ(b.changes, a.changes);
    EXPECT_EQ(b.days, a.days);
    EXPECT_EQ(b.lastChecks, a.lastChecks);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(got.listDays(0), expected.listDays(0));
  SQLite::Database db(killed / kHistoryFileName);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM checks").getInt64(), 600 * kLastChecksKept)
      << "the old checks went in the end";
  EXPECT_EQ(db.execAndGet("PRAGMA auto_vacuum").getInt(), 2);
}

}  // namespace
}  // namespace quorvane
