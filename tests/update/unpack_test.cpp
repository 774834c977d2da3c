#include "update/unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/standin_site/zip_builder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using standin::ZipEntry;

ZipEntry file(std::string name, std::string data) { return {std::move(name), std::move(data), "", 0644}; }
ZipEntry link(std::string name, std::string target) { return {std::move(name), "", std::move(target), 0777}; }

void writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  std::ofstream(path, std::ios::binary) << standin::buildZip(entries);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  fs::path root, folder, sentinel;
};

TEST_F(UnpackTest, ordinaryArchiveLandsInTheFolder) {
  writeZip(root / "a.zip", {file("m_update.exe", "#!/bin/sh\n"), file("lib/data.txt", "数据")});
  const UnpackResult r = unpackArchive((root / "a.zip").string(), folder.string());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.written, 2);
  EXPECT_EQ(readFile(folder / "lib/data.txt"), "数据");
  EXPECT_EQ(readFile(folder / "m_update.exe"), "#!/bin/sh\n");
}

TEST_F(UnpackTest, hostileEntriesNeverReachOutsideTheFolder) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::int64_t cap;
  } cases[] = {
      {"dot-dot", {file("../x", "evil")}, kUnpackCapBytes},
      {"dot-dot inside a path", {file("a/../../x", "evil")}, kUnpackCapBytes},
      {"absolute path", {file(sentinel.string(), "evil")}, kUnpackCapBytes},
      {"link outside then a file through it", {link("l", root.string()), file("l/x", "evil")}, kUnpackCapBytes},
      {"relative link outside then a file through it", {link("l", ".."), file("l/x", "evil")}, kUnpackCapBytes},
      {"entry beyond the cap", {file("big.bin", std::string(64 * 1024, 'z'))}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = root / "hostile.zip";
    writeZip(zip, c.entries);
    const UnpackResult r = unpackArchive(zip.string(), folder.string(), c.cap);
    EXPECT_GE(r.refused, 1);
    EXPECT_EQ(readFile(sentinel), "untouched");
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

TEST_F(UnpackTest, missingOrBrokenArchiveIsReportedNotThrown) {
  EXPECT_FALSE(unpackArchive((root / "none.zip").string(), folder.string()).ok);
  std::ofstream(root / "broken.zip") << "PK\x03\x04 not really";
  EXPECT_FALSE(unpackArchive((root / "broken.zip").string(), folder.string()).ok);
}

}  // namespace
}  // namespace quorvane
