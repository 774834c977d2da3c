#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/unpack.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string data;
  std::string symlink;  // non-empty: a link entry
};

void writeZip(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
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
  writeZip(root / "a.zip", {{"m_update.exe", "#!/bin/sh\n", ""}, {"lib/data.txt", "数据", ""}});
  const UnpackResult r = Update_Unpack((root / "a.zip").string(), folder.string());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.written, 2);
  EXPECT_EQ(readFile(folder / "lib/data.txt"), "数据");
  EXPECT_EQ(readFile(folder / "m_update.exe"), "#!/bin/sh\n");
}

TEST_F(UnpackTest, hostileEntriesNeverReachOutsideTheFolder) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::int64_t cap;
  } cases[] = {
      {"dot-dot", {{"../x", "evil", ""}}, kUnpackCapBytes},
      {"dot-dot inside a path", {{"a/../../x", "evil", ""}}, kUnpackCapBytes},
      {"absolute path", {{sentinel.string(), "evil", ""}}, kUnpackCapBytes},
      {"link outside then a file through it", {{"l", "", root.string()}, {"l/x", "evil", ""}}, kUnpackCapBytes},
      {"relative link outside then a file through it", {{"l", "", ".."}, {"l/x", "evil", ""}}, kUnpackCapBytes},
      {"entry beyond the cap", {{"big.bin", std::string(64 * 1024, 'z'), ""}}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = root / "hostile.zip";
    writeZip(zip, c.entries);
    const UnpackResult r = Update_Unpack(zip.string(), folder.string(), c.cap);
    EXPECT_GE(r.refused, 1);
    EXPECT_EQ(readFile(sentinel), "untouched");
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

TEST_F(UnpackTest, missingOrBrokenArchiveIsReportedNotThrown) {
  EXPECT_FALSE(Update_Unpack((root / "none.zip").string(), folder.string()).ok);
  std::ofstream(root / "broken.zip") << "PK\x03\x04 not really";
  EXPECT_FALSE(Update_Unpack((root / "broken.zip").string(), folder.string()).ok);
}

}  // namespace
}  // namespace quorvane
