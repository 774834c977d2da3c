#include "history/history_open.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/local_time.h"
#include "core/outside_text.h"
#include "core/plain_files.h"
#include "history/history_adoption.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Renames the file and the WAL beside it (a stale WAL must never meet a new file).
bool moveAside(const fs::path& file, const std::string& why, std::chrono::system_clock::time_point now,
               fs::path& movedTo) {
  const std::string base = file.string() + "." + why + "-" + formatLocalTime(now, "yyyyMMdd-HHmmss");
  fs::path target = base;
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
  fs::rename(file, target, ec);
  if (ec) return false;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path side = file.string() + suffix;
    if (fs::exists(side, ec)) fs::rename(side, target.string() + suffix, ec);
    if (fs::exists(side, ec)) fs::remove(side, ec);
  }
  movedTo = target;
  return true;
}

constexpr const char* kFolderNotWritable = "folder not writable";

fs::path damageMark(const fs::path& file) { return file.string() + ".damaged"; }
fs::path unsavedMark(const fs::path& file) { return file.string() + ".unsaved"; }

// When the last run found it could not write the list it showed.
std::optional<std::chrono::system_clock::time_point> unsavedSince(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(unsavedMark(file), ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
}

fs::path freshFile(const fs::path& file) { return file.string() + ".new"; }

void removeWithLog(const fs::path& file) {
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + tail, ec);
}

// A start cut short while it put an earlier file aside: the new file is taken
// when the earlier one was already put aside, else made again.
void finishPuttingAside(const fs::path& file) {
  std::error_code ec;
  const fs::path fresh = freshFile(file);
  if (!fs::exists(fresh, ec)) return;
  if (fs::exists(file, ec)) {
    removeWithLog(fresh);
  } else {
    fs::rename(fresh, file, ec);
  }
}

// A file of an earlier layout: a new file takes its list, settings and outbox,
// and will adopt the rest of it from where it is put aside. The earlier file
// is made one file first (its log folded in), so that it moves as one.
void putEarlierAside(const fs::path& file, int layout, std::chrono::system_clock::time_point now) {
  {
    SQLite::Database earlier(file, SQLite::OPEN_READWRITE, 2000);
    if (const std::string why = missingColumns(earlier, "main", layout); !why.empty()) {
      throw SQLite::Exception("an earlier history without its tables: " + why, SQLITE_CORRUPT);
    }
    // Another program reading it beside this one keeps its log: it cannot move now.
    if (earlier.execAndGet("PRAGMA journal_mode = DELETE").getString() != "delete") {
      throw SQLite::Exception("an earlier history still in use elsewhere", SQLITE_BUSY);
    }
  }
  const std::string base = file.filename().string() + kEarlierSourcePrefix + formatLocalTime(now, "yyyyMMdd-HHmmss");
  std::string name = base;
  std::error_code ec;
  for (int n = 2; fs::exists(file.parent_path() / name, ec); ++n) name = base + "-" + std::to_string(n);
  const fs::path fresh = freshFile(file);
  removeWithLog(fresh);
  makePrivateFile(fresh);
  {
    SQLite::Database db(fresh, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI, 2000);
    addHistoryFunctions(db);
    layHistorySchema(db);
    db.exec("PRAGMA journal_mode = WAL");
    SQLite::Statement attach(db, "ATTACH DATABASE ? AS src");
    attach.bind(1, file.string());
    attach.exec();
    beginAdoption(db, name, layout, toEpochMs(now), true);
    db.exec("DETACH DATABASE src");
  }  // closed: its log folded in and gone
  fs::rename(file, file.parent_path() / name, ec);
  if (!ec) fs::rename(fresh, file, ec);
  // Left as it is, the next start finishes it (finishPuttingAside).
  if (ec) throw SQLite::Exception("cannot put the earlier history aside: " + ec.message(), SQLITE_CANTOPEN);
}

// What is there already of the folder's files is closed to others as a new file is made. The
// web view's files (web-*) are left to the web view, which judges them as it reads them: a
// token file others may write is refused, never closed silently as if it were the user's own.
void keepFolderPrivate(const fs::path& folder) {
  keepPrivate(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("web-")) keepPrivate(it->path());
  }
}

void openStore(OpenedHistory& opened, ListVisitor* visitor) {
  std::error_code ec;
  if (fs::exists(damageMark(opened.file), ec)) {
    throw SQLite::Exception("found damaged while the program ran", SQLITE_CORRUPT);
  }
  // A folder, pipe or device in the file's place is no history: SQLite would
  // fail on it in ways that look like a folder we cannot write.
  struct stat info {};
  if (::stat(opened.file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw SQLite::Exception("not a regular file", SQLITE_NOTADB);
  }
  finishPuttingAside(opened.file);
  try {
    opened.store = std::make_unique<HistoryStore>(opened.file);
  } catch (const EarlierHistoryError& e) {
    putEarlierAside(opened.file, e.version(), opened.now);
    opened.store = std::make_unique<HistoryStore>(opened.file);
  }
  // Reading the whole list walks every page of its table: damage there fails here.
  opened.list = opened.store->loadList(visitor);
  opened.store->markSound();
  opened.readOnly = opened.store->readOnly();
  if (!opened.readOnly) removeStraySources(opened.store->database(), opened.file);
}

// No list: not the one given, and not what a visitor took of a read that failed.
OpenedHistory unavailable(OpenedHistory opened, std::string problem, ListVisitor* visitor) {
  opened.store.reset();
  opened.list = {};
  if (visitor) visitor->sized(0);
  opened.outcome = HistoryOpening::Unavailable;
  opened.problem = std::move(problem);
  return opened;
}

}  // namespace

OpenedHistory openHistory(const fs::path& folder, std::chrono::system_clock::time_point now, ListVisitor* visitor) {
  OpenedHistory opened;
  opened.file = folder / kHistoryFileName;
  opened.now = now;
  std::error_code ec;
  // SQLite puts the WAL beside the file: the folder itself must take new files.
  if (!makePrivateFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
    return unavailable(std::move(opened), kFolderNotWritable, visitor);
  keepFolderPrivate(folder);

  opened.unsavedSince = unsavedSince(opened.file);
  const char* why = nullptr;
  try {
    openStore(opened, visitor);
    opened.outcome = HistoryOpening::Opened;
    // Said once: what this run writes makes the file current again.
    if (opened.unsavedSince && !opened.readOnly) clearHistoryUnsaved(opened.file);
    return opened;
  } catch (const NewerHistoryError&) {
    why = "newer";
    opened.outcome = HistoryOpening::MovedAsideNewer;
  } catch (const SQLite::Exception& e) {
    if (!isDamageError(e)) return unavailable(std::move(opened), e.what(), visitor);
    why = "damaged";
    opened.outcome = HistoryOpening::MovedAsideCorrupt;
  }
  opened.store.reset();  // closes the file before it is renamed
  if (!moveAside(opened.file, why, now, opened.movedTo)) {
    return unavailable(std::move(opened), "cannot rename " + opened.file.string(), visitor);
  }
  fs::remove(damageMark(opened.file), ec);
  try {
    openStore(opened, visitor);
  } catch (const std::exception& e) {
    return unavailable(std::move(opened), e.what(), visitor);
  }
  return opened;
}

void markHistoryDamaged(const fs::path& file) { replaceFileWhole(damageMark(file), "damaged\n", 0600); }

void markHistoryUnsaved(const fs::path& file) {
  // Empty: a full disk still takes a new name. On the writer's thread: a folder
  // that cannot be looked into (its rights, an I/O error) answers, never throws.
  std::error_code ec;
  if (!fs::exists(unsavedMark(file), ec) && !ec) replaceFileWhole(unsavedMark(file), "", 0600);
}

void clearHistoryUnsaved(const fs::path& file) {
  std::error_code ec;
  fs::remove(unsavedMark(file), ec);
}

std::string historyOpeningMessage(const OpenedHistory& opened) {
  switch (opened.outcome) {
    case HistoryOpening::Opened: {
      std::string text;
      if (opened.unsavedSince) {
        text = "上次运行时，最新的宝贝列表和结果没能保存（磁盘已满或收录记录文件无法写入）。\r\n现在显示的是 " +
               formatLocalTime(*opened.unsavedSince, "yyyy-M-d H:mm") + " 以前保存的列表和结果。";
      }
      if (opened.readOnly) {
        if (!text.empty()) text += "\r\n\r\n";
        text += "收录记录文件无法写入：" + isolated(opened.file.string()) +
                "\r\n本次运行的结果暂时不能保存，程序会每分钟重试一次。请检查这个文件的权限。";
      }
      return text;
    }
    case HistoryOpening::MovedAsideCorrupt:
      return "收录记录文件已损坏，无法读取。\r\n原文件已改名保存为：" + isolated(opened.movedTo.string()) +
             "\r\n程序已重新开始记录，宝贝列表需要重新导入。";
    case HistoryOpening::MovedAsideNewer:
      return "收录记录文件来自更新版本的程序，本版本不能使用。\r\n原文件已改名保存为：" +
             isolated(opened.movedTo.string()) + "\r\n程序已重新开始记录，宝贝列表需要重新导入。";
    case HistoryOpening::Unavailable:
      break;
  }
  if (opened.problem == kFolderNotWritable) {
    return " 数据文件夹无法写入，本次运行不保存收录记录和宝贝列表：" + isolated(opened.file.parent_path().string());
  }
  return " 收录记录文件无法打开（" + isolated(opened.problem) + "），本次运行不保存收录记录和宝贝列表：" +
         isolated(opened.file.string());
}

}  // namespace quorvane
