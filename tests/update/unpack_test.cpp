#include "update/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/standin_site/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using standin::ZipEntry;

ZipEntry file(std::string name, std::string data, int mode = 0644) {
  return {std::move(name), std::move(data), "", mode};
}
ZipEntry link(std::string name, std::string target) { return {std::move(name), "", std::move(target), 0777}; }

// Bytes that do not compress, so an archive is about as long as its data.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the file type and mode bits the central directory gives the n-th entry
// (a ZIP writer cannot make devices or pipes; a hostile archive can).
std::string withMode(std::string zip, int n, unsigned mode) {
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    at = zip.find(std::string("PK\x01\x02", 4), i == 0 ? 0 : at + 4);
    if (at == std::string::npos) return zip;
  }
  zip[at + 5] = 3;  // made on Unix: the high half of the attributes is the mode
  zip[at + 40] = static_cast<char>(mode & 0xFF);
  zip[at + 41] = static_cast<char>(mode >> 8);
  return zip;
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvane-unpack-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = root / "work";
    fs::create_directories(folder);
    sentinel = root / "x";
    std::ofstream(sentinel) << "untouched";
  }
  void TearDown() override { fs::remove_all(root); }
  std::string zipAt(const std::string& bytes) {
    const fs::path zip = root / "a.zip";
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    return zip.string();
  }
  fs::path root, folder, sentinel;
};

TEST_F(UnpackTest, ordinaryArchiveLandsInTheFolderWithNormalisedModes) {
  const std::string zip = zipAt(standin::buildZip(
      {file("m_update.exe", "#!/bin/sh\n", 04777), file("lib/data.txt", "数据", 0666), file("说明.txt", "x", 0600)}));
  ASSERT_TRUE(checkArchive(zip).ok);
  const UnpackResult r = unpackArchive(zip, folder.string());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.written, 3);
  EXPECT_EQ(readFile(folder / "lib/data.txt"), "数据");
  EXPECT_EQ(readFile(folder / "m_update.exe"), "#!/bin/sh\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "m_update.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "executable, never setuid or world-writable";
  ASSERT_EQ(::stat((folder / "lib/data.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((folder / "说明.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(UnpackTest, anExistingLinkInTheFolderIsReplacedNotWrittenThrough) {
  fs::create_symlink(sentinel, folder / "m_update.exe");
  const std::string zip = zipAt(standin::buildZip({file("m_update.exe", "new", 0755)}));
  EXPECT_TRUE(unpackArchive(zip, folder.string()).ok);
  EXPECT_EQ(readFile(sentinel), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "m_update.exe")));
}

// Each row: an archive a hostile server or a broken transfer could hand over.
// It is refused whole: nothing is written, nothing outside is touched.
TEST_F(UnpackTest, hostileArchivesAreRefusedBeforeAnythingIsWritten) {
  const std::string good = standin::buildZip({file("a.txt", noise(3000, 1)), file("b.txt", "bbbb")});
  // A byte of the first entry's data, after its local header and name.
  std::string badData = good;
  badData[30 + 5 + static_cast<unsigned char>(good[28])] ^= 0x55;
  const std::string other = standin::buildZip({file("a.txt", noise(5000, 2)), file("c.txt", "cc")});
  const struct Case {
    const char* name;
    std::string zip;
    std::int64_t cap = kUnpackCapBytes;
  } cases[] = {
      {"dot-dot", standin::buildZip({file("ok.txt", "1"), file("../x", "evil")})},
      {"dot-dot inside a path", standin::buildZip({file("a/../../x", "evil")})},
      {"absolute path", standin::buildZip({file(sentinel.string(), "evil")})},
      {"a link outside then a file through it", standin::buildZip({link("l", root.string()), file("l/x", "evil")})},
      {"a harmless-looking chain of links",
       standin::buildZip({link("a", "b"), link("b", "c/.."), link("c", ".."), file("a/x", "evil")})},
      {"a link inside the folder", standin::buildZip({file("t.txt", "1"), link("l", "t.txt")})},
      {"a name that is not UTF-8", standin::buildZip({file("ok.txt", "1"), file("\xFF\xFE.txt", "x")})},
      {"larger than the cap", standin::buildZip({file("big.bin", std::string(64 * 1024, 'z'))}), 1024},
      {"damaged data", badData},
      {"cut short", good.substr(0, good.size() - 40)},
      {"cut in the middle of an entry", good.substr(0, 1500)},
      {"two archives spliced", good.substr(0, 1200) + other.substr(1200)},
      {"garbage", std::string(2000, '\x5A')},
      {"empty", ""},
      {"no entry at all", standin::buildZip({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = zipAt(c.zip);
    EXPECT_FALSE(checkArchive(zip, c.cap).ok);
    const UnpackResult r = unpackArchive(zip, folder.string(), c.cap);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.written, 0);
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing half unpacked";
    EXPECT_EQ(readFile(sentinel), "untouched");
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

// An archive whose directory claims a pipe or a device: whatever the reader
// makes of it, nothing but plain files lands, with normalised modes.
TEST_F(UnpackTest, entriesClaimingToBeDevicesNeverLandAsDevices) {
  const std::string zip =
      zipAt(withMode(withMode(standin::buildZip({file("p", "1"), file("d", "2")}), 0, 0010666), 1, 0026777));
  unpackArchive(zip, folder.string());
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    SCOPED_TRACE(e.path().string());
    EXPECT_TRUE(fs::is_regular_file(e.symlink_status()));
    struct stat info {};
    ASSERT_EQ(::lstat(e.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07022, 0u) << "never setuid, setgid, sticky or writable by others";
  }
}

TEST_F(UnpackTest, missingArchiveIsReportedNotThrown) {
  EXPECT_FALSE(unpackArchive((root / "none.zip").string(), folder.string()).ok);
  EXPECT_FALSE(checkArchive((root / "none.zip").string()).ok);
}

}  // namespace
}  // namespace quorvane
