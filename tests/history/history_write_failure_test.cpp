// A history that cannot be written for a while (a full disk, a read-only file
// system): the writer says so, keeps what it owes and tries again by itself,
// and once it can, everything is written; a start tells when the list it
// reads is older than the one last shown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "history/history_open.h"
#include "history/history_writer.h"
#include "support/journaled_list.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
const auto kNow = std::chrono::system_clock::from_time_t(1384000000);

std::vector<std::string> titles(int n, const std::string& stem) {
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back(stem + std::to_string(i) + " 2013秋冬新款韩版修身显瘦连衣裙");
  return t;
}

// Asks until the answer is yes or the time is up.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(HistoryWriteFailure, aFullDiskIsToldRetriedAndTheWholeListWrittenOnceThereIsRoom) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  ListRows rows;
  {
    OpenedHistory opened = openHistory(disk.path(), kNow);
    ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
    HistoryWriter writer(std::move(opened.store));
    rows.setJournal(&writer);
    rows.replace(titles(10, "旧"), 1000);
    writer.flush();
    disk.fill();

    rows.replace(titles(3000, "新"), 2000);
    rows.applyCheck(0, testing::found("36"), 3000);
    writer.settingChanged("monitor_interval", "15");
    writer.flush();
    ASSERT_TRUE(writer.trouble().failing) << "the disk is full";
    EXPECT_FALSE(writer.damaged()) << "a full disk is no damage";
    EXPECT_TRUE(fs::exists(disk.path() / "history.db.unsaved")) << "the next start will know";

    writer.flush();
    EXPECT_TRUE(writer.trouble().failing) << "still full";
    EXPECT_GT(writer.trouble().waiting, 0u) << "what it owes waits";
    disk.empty();
    ASSERT_TRUE(waitFor([&] { return !writer.trouble().failing; })) << "it tries again by itself";
    writer.flush();
    EXPECT_FALSE(writer.trouble().failing);
    EXPECT_FALSE(fs::exists(disk.path() / "history.db.unsaved"));
    rows.setJournal(nullptr);
  }
  OpenedHistory again = openHistory(disk.path(), kNow);
  ASSERT_EQ(again.outcome, HistoryOpening::Opened);
  ASSERT_EQ(again.list.rows.size(), 3000u) << "the list as it was shown";
  EXPECT_EQ(again.list.rows[0].shown, testing::shownCells(*rows.row(0)));
  EXPECT_EQ(again.list.rows[0].item, rows.row(0)->item);
  EXPECT_EQ(again.list.offList.size(), 10u) << "the earlier list's items are kept off the list";
  EXPECT_EQ(again.list.settings.at("monitor_interval"), "15") << "settings given meanwhile are kept";
  EXPECT_EQ(historyOpeningMessage(again), "");
}

TEST(HistoryWriteFailure, aStartAfterARunThatCouldNotWriteSaysTheListIsOlder) {
  testing::SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  {
    OpenedHistory opened = openHistory(disk.path(), kNow);
    HistoryWriter writer(std::move(opened.store));
    ListRows rows;
    rows.setJournal(&writer);
    rows.replace(titles(5, "旧"), 1000);
    writer.flush();
    disk.fill();
    rows.replace(titles(3000, "新"), 2000);
    writer.flush();
    ASSERT_TRUE(writer.trouble().failing);
    rows.setJournal(nullptr);
  }  // closed while still full
  disk.empty();
  OpenedHistory opened = openHistory(disk.path(), kNow);
  ASSERT_EQ(opened.outcome, HistoryOpening::Opened);
  EXPECT_EQ(opened.list.rows.size(), 5u) << "what the file holds";
  ASSERT_TRUE(opened.unsavedSince.has_value());
  EXPECT_NE(historyOpeningMessage(opened).find("没能保存"), std::string::npos) << historyOpeningMessage(opened);
  opened.store.reset();
  EXPECT_FALSE(openHistory(disk.path(), kNow).unsavedSince.has_value()) << "said once";
}

// Sets or clears the file's immutable attribute (even root cannot write it
// then): a history file that cannot be written in a folder that can.
bool setImmutable(const fs::path& file, bool on) {
  const std::string command = std::string("chattr ") + (on ? "+i '" : "-i '") + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(HistoryWriteFailure, aReadOnlyHistoryIsToldAtTheStartAndWrittenWhenItCanBe) {
  testing::TempFolder folder;
  const fs::path file = folder.file(kHistoryFileName);
  {
    OpenedHistory opened = openHistory(folder.path(), kNow);
    HistoryWriter writer(std::move(opened.store));
    ListRows rows;
    rows.setJournal(&writer);
    rows.replace(titles(5, "旧"), 1000);
    rows.setJournal(nullptr);
  }
  if (!setImmutable(file, true)) GTEST_SKIP() << "the file system cannot make a file immutable";
  struct Unlock {
    fs::path file;
    ~Unlock() { setImmutable(file, false); }
  } unlock{file};
  OpenedHistory opened = openHistory(folder.path(), kNow);
  ASSERT_EQ(opened.outcome, HistoryOpening::Opened) << opened.problem;
  EXPECT_TRUE(opened.readOnly);
  EXPECT_NE(historyOpeningMessage(opened).find("无法写入"), std::string::npos) << "the start says so";
  ListRows rows;
  rows.restore(std::move(opened.list));
  {
    HistoryWriter writer(std::move(opened.store));
    rows.setJournal(&writer);
    rows.applyCheck(0, testing::found("7"), 5000);
    writer.flush();
    EXPECT_TRUE(writer.trouble().failing);
    EXPECT_TRUE(fs::exists(folder.file("history.db.unsaved")));
    ASSERT_TRUE(setImmutable(file, false));
    ASSERT_TRUE(waitFor([&] { return !writer.trouble().failing; }));
    writer.flush();
    EXPECT_FALSE(writer.trouble().failing);
    rows.setJournal(nullptr);
  }
  OpenedHistory again = openHistory(folder.path(), kNow);
  ASSERT_EQ(again.list.rows.size(), 5u);
  EXPECT_EQ(again.list.rows[0].shown.count, "7") << "the check made while it could not be written";
  EXPECT_FALSE(again.readOnly);
  EXPECT_FALSE(again.unsavedSince.has_value()) << "written whole: nothing to tell";
}

}  // namespace
}  // namespace quorvane
