#include "history/history_reader.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>

#include "history/history_checks.h"
#include "history/history_days.h"
#include "history/history_figures.h"
#include "history/history_schema.h"
#include "history/sql_values.h"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

// Reads made again at most this often when a writer keeps changing the file under them.
constexpr int kReadTries = 3;

// A path in a file: URI, every byte but the plain ones escaped.
std::string uriOf(const fs::path& file, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

bool present(const fs::path& file, const char* tail) {
  struct stat info {};
  return ::lstat((file.string() + tail).c_str(), &info) == 0;
}

}  // namespace

HistoryReader::HistoryReader(const std::filesystem::path& file) : m_file(file) { open(); }

void HistoryReader::open() {
  m_db.reset();
  // A live writer has both its log and the log's index open: read them, writing neither.
  // Without them there is no log to read: the file alone is the whole history
  // (read as immutable, so SQLite makes no log for its own reading). A rollback
  // journal left by a crash needs SQLite's own care, which may refuse.
  const bool logged = present(m_file, "-wal") && present(m_file, "-shm");
  const bool journaled = present(m_file, "-journal");
  m_fileAlone = !logged && !journaled;
  m_name = uriOf(m_file, logged ? "mode=ro&readonly_shm=1" : journaled ? "mode=ro" : "mode=ro&immutable=1");
  struct stat info {};
  if (::stat(m_file.c_str(), &info) == 0) {
    m_stamp = {info.st_dev, info.st_ino, info.st_size,
               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  }
  m_db =
      std::make_unique<SQLite::Database>(m_name, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX | SQLite::OPEN_URI, 2000);
  addHistoryFunctions(*m_db);
  m_layout = schemaVersionOf(*m_db);
  if (m_layout > kHistorySchemaVersion) throw NewerHistoryError(m_layout);
  if (m_layout < 1) throw SQLite::Exception("not a history", SQLITE_NOTADB);
  if (const std::string why = missingColumns(*m_db, "main", m_layout); !why.empty()) {
    throw SQLite::Exception(why, SQLITE_CORRUPT);
  }
  if (m_layout >= kFirstCurrentLayout) {
    m_adopting = m_db->execAndGet("SELECT COUNT(*) FROM upkeep WHERE name = 'adopt_source'").getInt() > 0;
  }
}

HistoryReader::~HistoryReader() = default;

bool HistoryReader::changedUnderfoot() const {
  if (!m_fileAlone) return false;
  struct stat info {};
  if (::stat(m_file.c_str(), &info) != 0) return false;  // moved away whole: what was read was whole
  const Stamp now{info.st_dev, info.st_ino, info.st_size,
                  static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  return now != m_stamp;
}

template <typename Read>
auto HistoryReader::reading(Read read) {
  for (int tries = 1;; ++tries) {
    try {
      auto result = read();
      if (tries == kReadTries || !changedUnderfoot()) return result;
    } catch (const SQLite::Exception&) {
      if (tries == kReadTries || !changedUnderfoot()) throw;
    }
    open();
  }
}

StoredList HistoryReader::loadList(ListVisitor* visitor) {
  return reading([&] { return readList(*m_db, m_name, visitor); });
}

std::vector<CheckRecord> HistoryReader::checksOf(ItemId item) {
  return reading([&] { return readChecks(item); });
}

std::vector<CheckRecord> HistoryReader::readChecks(ItemId item) {
  SQLite::Statement s(*m_db, std::string("SELECT item, at, verdict, count, reason, dropped, ") +
                                 (m_layout == 1 ? "CASE WHEN verdict IN (1, 2) THEN verdict ELSE 0 END" : "answer") +
                                 " FROM checks WHERE item = ? ORDER BY id");
  s.bind(1, static_cast<std::int64_t>(item));
  std::vector<CheckRecord> checks;
  while (s.executeStep()) checks.push_back(checkFrom(s));
  return checks;
}

ItemTimeline HistoryReader::timelineOf(ItemId item) {
  return reading([&] { return readTimeline(item); });
}

ItemTimeline HistoryReader::readTimeline(ItemId item) {
  ItemTimeline t;
  if (m_layout >= kFirstCurrentLayout) {
    CheckLog log(*m_db);
    t.changes = log.changesOf(item);
    t.days = log.daysOf(item);
    t.lastChecks = log.lastChecks(item, kLastChecksKept);
    ListTable list(*m_db);
    t.membership = list.membershipOf(item);
    t.totals = list.totalsOf(item);
    return t;
  }
  // An earlier layout, read as it is: what its checks tell.
  const std::vector<CheckRecord> checks = readChecks(item);
  int before = 0;
  for (const CheckRecord& c : checks) {
    if (static_cast<int>(c.verdict) != before || c.dropped)
      t.changes.push_back({c.at, c.verdict, c.answer, c.count, c.dropped});
    before = static_cast<int>(c.verdict);
    const DayNumber day = localDay(c.at);
    if (t.days.empty() || t.days.back().day != day) t.days.push_back({day});
    ItemDay& d = t.days.back();
    ++d.checks;
    d.found += c.verdict == CheckVerdict::Indexed;
    d.notFound += c.verdict == CheckVerdict::NotIndexed;
    d.failed += c.verdict == CheckVerdict::Failed;
    ++t.totals.checks;
    t.totals.failed += c.verdict == CheckVerdict::Failed;
  }
  t.lastChecks.assign(
      checks.end() - std::min<std::ptrdiff_t>(kLastChecksKept, static_cast<std::ptrdiff_t>(checks.size())),
      checks.end());
  return t;
}

std::vector<ListDay> HistoryReader::listDays(DayNumber from) {
  if (m_layout < 3) return {};
  return reading([&] { return readListDays(*m_db, from, m_layout >= kFirstCurrentLayout); });
}

std::optional<std::string> HistoryReader::setting(const std::string& name) {
  return reading([&]() -> std::optional<std::string> {
    SQLite::Statement s(*m_db, "SELECT value FROM settings WHERE name = ?");
    s.bind(1, name);
    if (!s.executeStep()) return std::nullopt;
    return s.getColumn(0).getString();
  });
}

}  // namespace quorvane
