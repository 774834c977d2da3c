#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "query/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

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

// Names are read and written as UTF-8 whatever the process's locale: libarchive
// converts names through the current locale, and in "C" it could convert none
// but ASCII. Per thread, for the time of one look or unpacking.
class Utf8Names {
 public:
  Utf8Names() : m_utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (m_utf8) m_previous = ::uselocale(m_utf8);
  }
  ~Utf8Names() {
    if (!m_utf8) return;
    ::uselocale(m_previous);
    ::freelocale(m_utf8);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t m_utf8;
  locale_t m_previous = LC_GLOBAL_LOCALE;
};

ReadArchive openArchive(const std::string& path, UnpackResult& result) {
  ReadArchive in(archive_read_new(), archive_read_free);
  // Read through the central directory only: an archive whose directory is
  // missing (cut short) or does not match its entries (spliced) is refused,
  // where reading the entries one after the other would stop early and say nothing.
  archive_read_support_format_zip_seekable(in.get());
  if (archive_read_open_filename(in.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    result.error = archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open the archive";
    return ReadArchive(nullptr, archive_read_free);
  }
  return in;
}

// A relative path of plain names: no empty, "." or ".." piece, nothing absolute.
bool staysInside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view piece = name.substr(0, slash);
    if (piece == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

// Why an entry may not be unpacked, or nothing when it may.
const char* refusal(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (!name || !isValidUtf8(name)) return "a name that is not UTF-8";
  if (!staysInside(name)) return "a name leading outside the folder";
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return "a link";
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) return "neither a file nor a folder";
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) < 0) return "a negative size";
  return nullptr;
}

// Walks every entry and its data to the end. visit sees each entry after its
// judgement and may refuse it; data gets every block of the entry.
bool walk(archive* in, std::int64_t capBytes, UnpackResult& result, const std::function<bool(archive_entry*)>& visit,
          const std::function<bool(const void*, std::size_t, la_int64_t)>& data) {
  std::int64_t total = 0;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
    if (const char* why = refusal(entry)) {
      ++result.refused;
      result.error = why;
      return false;
    }
    if (!visit(entry)) return false;
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    int d = ARCHIVE_OK;
    while ((d = archive_read_data_block(in, &block, &length, &offset)) == ARCHIVE_OK) {
      total += static_cast<std::int64_t>(length);
      if (total > capBytes) {
        ++result.refused;
        result.error = "larger than the cap";
        return false;
      }
      if (!data(block, length, offset)) return false;
    }
    // A bad checksum comes as a warning at the end of the entry's data.
    if (d != ARCHIVE_EOF) {
      result.error = archive_error_string(in) ? archive_error_string(in) : "damaged data";
      return false;
    }
  }
  if (r != ARCHIVE_EOF) {
    result.error = archive_error_string(in) ? archive_error_string(in) : "damaged archive";
    return false;
  }
  return true;
}

mode_t normalisedMode(archive_entry* entry) {
  if (archive_entry_filetype(entry) == AE_IFDIR) return 0755;
  return (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
}

}  // namespace

UnpackResult checkArchive(const std::string& archivePath, std::int64_t capBytes) {
  const Utf8Names names;
  UnpackResult result;
  ReadArchive in = openArchive(archivePath, result);
  if (!in) return result;
  int entries = 0;
  result.ok = walk(
      in.get(), capBytes, result,
      [&](archive_entry*) {
        ++entries;
        return true;
      },
      [](const void*, std::size_t, la_int64_t) { return true; });
  if (result.ok && entries == 0) {
    result.ok = false;
    result.error = "an empty archive";
  }
  return result;
}

UnpackResult unpackArchive(const std::string& archivePath, const std::string& folderText, std::int64_t capBytes) {
  UnpackResult result = checkArchive(archivePath, capBytes);
  if (!result.ok) return result;
  result = {};
  const Utf8Names names;

  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(folderText, ec), ec);
  const std::string archiveFile = fs::absolute(archivePath, ec).string();
  InsideFolder inside(folder);
  if (!inside.ok()) {
    result.error = "cannot enter the folder";
    return result;
  }
  ReadArchive in = openArchive(archiveFile, result);
  if (!in) return result;
  WriteArchive out(archive_write_disk_new(), archive_write_free);
  // Modes exactly as normalised below; an existing file is unlinked and made
  // anew, so nothing is written through a link or into another file's data.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  bool open = false;
  const auto finishEntry = [&] {
    if (open && archive_write_finish_entry(out.get()) == ARCHIVE_OK) ++result.written;
    open = false;
  };
  result.ok = walk(
      in.get(), capBytes, result,
      [&](archive_entry* entry) {
        finishEntry();
        archive_entry_set_pathname(entry, archive_entry_pathname_utf8(entry));
        archive_entry_set_perm(entry, normalisedMode(entry));
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
          ++result.refused;
          result.error = archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write";
          return false;
        }
        open = true;
        return true;
      },
      [&](const void* block, std::size_t length, la_int64_t offset) {
        if (archive_write_data_block(out.get(), block, length, offset) == ARCHIVE_OK) return true;
        result.error = archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write";
        return false;
      });
  finishEntry();
  archive_write_close(out.get());
  return result;
}

}  // namespace quorvane
