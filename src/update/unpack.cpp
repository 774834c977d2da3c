#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A path inside the folder after lexical normalisation.
bool staysInside(const fs::path& folder, const fs::path& candidate) {
  const fs::path normal = candidate.lexically_normal();
  const auto rel = normal.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// libarchive writes relative to the current folder, which is where its secure
// flags can refuse absolute and ".." paths; the folder is made current meanwhile.
class InsideFolder {
 public:
  explicit InsideFolder(const fs::path& folder) : m_lock(mutex()), m_previous(::open(".", O_RDONLY | O_DIRECTORY)) {
    m_ok = m_previous >= 0 && ::chdir(folder.c_str()) == 0;
  }
  ~InsideFolder() {
    if (m_previous >= 0) {
      if (::fchdir(m_previous) != 0) std::perror("fchdir");
      ::close(m_previous);
    }
  }
  bool ok() const { return m_ok; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> m_lock;
  int m_previous;
  bool m_ok = false;
};

}  // namespace

UnpackResult unpackArchive(const std::string& archivePath, const std::string& folderText, std::int64_t capBytes) {
  UnpackResult result;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(folderText, ec), ec);
  const fs::path archiveFile = fs::absolute(archivePath, ec);
  InsideFolder inside(folder);
  if (!inside.ok()) {
    result.error = "cannot enter the folder";
    return result;
  }
  ReadArchive in(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(in.get());
  archive_read_support_filter_all(in.get());
  if (archive_read_open_filename(in.get(), archiveFile.c_str(), 64 * 1024) != ARCHIVE_OK) {
    result.error = archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open archive";
    return result;
  }
  WriteArchive out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(out.get());

  std::int64_t total = 0;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    const fs::path relative = name ? fs::path(name) : fs::path();
    const fs::path destination = folder / relative;
    bool refuse = relative.empty() || relative.is_absolute() || !staysInside(folder, destination);
    // Links may only point inside the folder.
    if (!refuse) {
      if (const char* link = archive_entry_symlink(entry)) {
        const fs::path target(link);
        refuse = target.is_absolute() || !staysInside(folder, destination.parent_path() / target);
      }
      if (const char* link = archive_entry_hardlink(entry)) {
        refuse = refuse || fs::path(link).is_absolute() || !staysInside(folder, folder / link);
      }
    }
    const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (!refuse && (size < 0 || total + size > capBytes)) refuse = true;
    if (refuse) {
      ++result.refused;
      archive_read_data_skip(in.get());
      continue;
    }
    archive_entry_set_pathname(entry, relative.lexically_normal().c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      ++result.refused;
      archive_read_data_skip(in.get());
      continue;
    }
    // Copy the data, never beyond the cap even if the entry lied about its size.
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    bool overCap = false;
    while (archive_read_data_block(in.get(), &block, &length, &offset) == ARCHIVE_OK) {
      if (total + static_cast<std::int64_t>(length) > capBytes) {
        overCap = true;
        break;
      }
      total += static_cast<std::int64_t>(length);
      if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK) break;
    }
    archive_write_finish_entry(out.get());
    if (overCap) {
      ++result.refused;
      fs::remove(destination, ec);
      continue;
    }
    ++result.written;
  }
  archive_write_close(out.get());
  result.ok = r == ARCHIVE_EOF;
  if (!result.ok && archive_error_string(in.get())) result.error = archive_error_string(in.get());
  return result;
}

}  // namespace quorvane
