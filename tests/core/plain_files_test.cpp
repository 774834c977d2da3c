#include "core/plain_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct ReadCase {
  const char* name;
  std::function<fs::path(const testing::TempFolder&)> make;
  LinkRule links;
  FileReadProblem expected;
};

// Each of these returns at once: nothing waits on a pipe, reads a device or holds
// more than the cap.
TEST(PlainFiles, aReadTakesOnlyARegularFileWithinItsCap) {
  constexpr std::size_t kCap = 1000;
  const auto plain = [](const testing::TempFolder& f) {
    std::ofstream(f.file("plain")) << "标题\n";
    return f.file("plain");
  };
  const ReadCase cases[] = {
      {"plain file", plain, LinkRule::Refuse, FileReadProblem::None},
      {"link followed",
       [&](const testing::TempFolder& f) {
         fs::create_symlink(plain(f), f.file("link"));
         return f.file("link");
       },
       LinkRule::Follow, FileReadProblem::None},
      {"link refused",
       [&](const testing::TempFolder& f) {
         fs::create_symlink(plain(f), f.file("link"));
         return f.file("link");
       },
       LinkRule::Refuse, FileReadProblem::CannotRead},
      {"missing", [](const testing::TempFolder& f) { return f.file("none"); }, LinkRule::Follow,
       FileReadProblem::CannotRead},
      {"folder", [](const testing::TempFolder& f) { return f.path(); }, LinkRule::Follow,
       FileReadProblem::NotRegularFile},
      {"pipe without writer",
       [](const testing::TempFolder& f) {
         ::mkfifo(f.file("fifo").c_str(), 0600);
         return f.file("fifo");
       },
       LinkRule::Follow, FileReadProblem::NotRegularFile},
      {"endless device", [](const testing::TempFolder&) { return fs::path("/dev/zero"); }, LinkRule::Follow,
       FileReadProblem::NotRegularFile},
      {"link to an endless device",
       [](const testing::TempFolder& f) {
         fs::create_symlink("/dev/zero", f.file("zero"));
         return f.file("zero");
       },
       LinkRule::Follow, FileReadProblem::NotRegularFile},
      {"one byte over the cap",
       [](const testing::TempFolder& f) {
         std::ofstream(f.file("big")) << std::string(kCap + 1, 'x');
         return f.file("big");
       },
       LinkRule::Follow, FileReadProblem::TooLarge},
      {"sparse and huge",
       [](const testing::TempFolder& f) {
         std::ofstream(f.file("sparse")).close();
         fs::resize_file(f.file("sparse"), 1ull << 40);
         return f.file("sparse");
       },
       LinkRule::Follow, FileReadProblem::TooLarge},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const fs::path path = c.make(folder);
    FileReadProblem problem = FileReadProblem::None;
    const std::optional<std::string> bytes = readRegularFile(path, kCap, c.links, &problem);
    EXPECT_EQ(problem, c.expected);
    EXPECT_EQ(bytes.has_value(), c.expected == FileReadProblem::None);
    if (bytes) {
      EXPECT_EQ(*bytes, "标题\n");
    }
  }
}

TEST(PlainFiles, aReplacementIsWholeAndNeverWritesThroughALink) {
  testing::TempFolder folder;
  const fs::path outside = folder.file("outside");
  std::ofstream(outside) << "not ours";
  const fs::path target = folder.file("Config.ini");
  fs::create_symlink(outside, target);

  ASSERT_TRUE(replaceFileWhole(target, "[a]\r\nb=1\r\n"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(contentOf(target), "[a]\r\nb=1\r\n");
  EXPECT_EQ(contentOf(outside), "not ours");

  // A temporary name already taken by a link is cleared, not followed.
  const fs::path temporary = folder.file(".Config.ini.new-" + std::to_string(::getpid()));
  fs::create_symlink(outside, temporary);
  ASSERT_TRUE(replaceFileWhole(target, "second"));
  EXPECT_EQ(contentOf(target), "second");
  EXPECT_EQ(contentOf(outside), "not ours");

  // Where nothing can be written, the old file stays and no temporary is left.
  fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(folder.path().c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_FALSE(replaceFileWhole(target, "third"));
    EXPECT_EQ(contentOf(target), "second");
  }
  fs::permissions(folder.path(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  EXPECT_FALSE(replaceFileWhole(folder.file("no-such-folder") / "file", "x"));
}

}  // namespace
}  // namespace quorvane
