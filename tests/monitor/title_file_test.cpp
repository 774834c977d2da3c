#include "monitor/title_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "query/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Titles = std::vector<std::string>;

TEST(TitleSplit, everyLineEndEndsATitleAndBlankLinesAreLeftOut) {
  struct Case {
    std::string text;
    Titles titles;
  } cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},              // Windows editors
      {"A\nB\n", {"A", "B"}},                  // Linux and macOS editors
      {"A\rB", {"A", "B"}},                    // classic Mac
      {"A\r\nB\nC\rD", {"A", "B", "C", "D"}},  // mixed in one file
      {"A\r\n\r\nB\n\n\nC", {"A", "B", "C"}},  // blank lines
      {"A\r\n \r\n　\r\nB", {"A", "B"}},       // blank after trimming (ASCII and full-width spaces)
      {"A\r\nA", {"A", "A"}},                  // duplicates stay
      {" A \r\n　B　", {" A ", "　B　"}},      // a title is kept as it stands
      {"", {}},
      {"\r\n\n\r", {}},
      {"\r\r\n", {}},  // CR, then CR LF: two line ends, no title
      {"宝贝\r\n连衣裙", {"宝贝", "连衣裙"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitTitles(c.text), c.titles) << c.text;
}

TEST(TitleFileDecoding, commonEditorEncodingsGiveTheSameTitles) {
  const std::string utf8 = "连衣裙 韩版\r\n宝贝全称 ２０１３\nabc\r\n";
  const std::string gbk = utf8ToGbk(utf8);
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  // Every character here is in the basic plane: one UTF-16 unit each.
  for (char32_t cp : std::u32string(U"连衣裙 韩版\r\n宝贝全称 ２０１３\nabc\r\n")) {
    utf16le.push_back(static_cast<char>(cp & 0xFF));
    utf16le.push_back(static_cast<char>(cp >> 8));
    utf16be.push_back(static_cast<char>(cp >> 8));
    utf16be.push_back(static_cast<char>(cp & 0xFF));
  }
  const Titles expected = {"连衣裙 韩版", "宝贝全称 ２０１３", "abc"};
  for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, gbk, utf16le, utf16be}) {
    const std::optional<std::string> text = decodeTitleFile(bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(splitTitles(*text), expected);
  }
}

TEST(TitleFileDecoding, textEndsAtNulOrEndOfFileMark) {
  EXPECT_EQ(decodeTitleFile(std::string("A\r\nB\0C", 6)), "A\r\nB");
  EXPECT_EQ(decodeTitleFile("A\r\nB\x1A"
                            "C"),
            "A\r\nB");
}

TEST(TitleFileDecoding, aTextThatDoesNotDecodeWholeIsRefused) {
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 mark, then invalid UTF-8",
       "\xEF\xBB\xBF"
       "A\r\n\xFF\xFE\xC0"},
      {"UTF-16 mark, odd length", std::string("\xFF\xFE"
                                              "A\0B",
                                              5)},
      {"UTF-16 mark, lone surrogate", std::string("\xFF\xFE"
                                                  "A\0\x00\xD8",
                                                  6)},
      {"neither UTF-8 nor GBK", "A\r\n\x81\x20\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeTitleFile(c.bytes), std::nullopt) << c.name;
}

// Hostile and unusual files: each row is a path and what reading it must give.
class TitleFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  const fs::path dir = fs::temp_directory_path() / ("quorvane-titles-" + std::to_string(::getpid()));
};

TEST_F(TitleFiles, hostileFilesChangeNothingAndSayWhy) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir / "big.txt";
  {
    // Sparse: over the cap without writing 64 MB.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kTitleFileCap) + 1), 0);
    ::close(fd);
  }
  fs::create_symlink("/dev/zero", dir / "zero-link");
  const fs::path readOnly = write("read-only.txt", "A\nB\n");
  fs::permissions(readOnly, fs::perms::owner_read);

  std::string longest, overlong;
  for (std::size_t i = 0; i < kLongestTitleCharacters; ++i) longest += "裙";
  overlong = longest + "x";
  const struct Case {
    const char* name;
    fs::path path;
    TitleFileProblem problem;
    Titles titles;
    std::size_t overlongLeftOut = 0;
  } cases[] = {
      {"a read-only file opens", readOnly, TitleFileProblem::None, {"A", "B"}},
      {"LF line ends", write("lf.txt", "连衣裙\n韩版\n"), TitleFileProblem::None, {"连衣裙", "韩版"}},
      {"a missing file", dir / "missing.txt", TitleFileProblem::CannotRead, {}},
      {"a folder", dir, TitleFileProblem::NotRegularFile, {}},
      {"a pipe nobody writes to", fifo, TitleFileProblem::NotRegularFile, {}},
      {"a device", "/dev/zero", TitleFileProblem::NotRegularFile, {}},
      {"a link to a device", dir / "zero-link", TitleFileProblem::NotRegularFile, {}},
      {"over the size cap", big, TitleFileProblem::TooLarge, {}},
      {"a byte-order mark that lies",
       write("lies.txt", "\xEF\xBB\xBF\xB1\xA6\xB1\xB4"),
       TitleFileProblem::CannotDecode,
       {}},
      {"only blank lines", write("blank.txt", "\r\n  \n\r\n"), TitleFileProblem::NoTitles, {}},
      {"empty", write("empty.txt", ""), TitleFileProblem::NoTitles, {}},
      {"overlong lines among titles are left out",
       write("overlong.txt", "韩版\n" + overlong + "\n" + longest + "\n" + std::string(3'000'000, 'a') + "\n连衣裙"),
       TitleFileProblem::None,
       {"韩版", longest, "连衣裙"},
       2},
      {"only overlong lines",
       write("only-overlong.txt", overlong + "\r\n" + overlong),
       TitleFileProblem::OnlyOverlong,
       {},
       2},
  };
  for (const Case& c : cases) {
    std::atomic<int> percent{-1};
    const TitleFileRead read = readTitleFile(c.path.string(), &percent);
    EXPECT_EQ(read.problem, c.problem) << c.name;
    EXPECT_EQ(read.titles, c.titles) << c.name;
    EXPECT_EQ(read.overlongLeftOut, c.overlongLeftOut) << c.name;
    if (c.problem == TitleFileProblem::None) {
      EXPECT_EQ(percent.load(), 100) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvane
