#include "history/history_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "core/plain_files.h"
#include "history/history_checks.h"
#include "history/history_figures.h"

namespace quorvane {
namespace {

std::unique_ptr<SQLite::Database> openToWrite(const std::filesystem::path& file) {
  // Made for the user alone before SQLite makes it (0644); its log and index take the file's mode.
  makePrivateFile(file);
  // One thread at a time uses a connection: SQLite's own locking is not needed.
  return std::make_unique<SQLite::Database>(
      file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX | SQLite::OPEN_URI, 2000);
}

}  // namespace

HistoryStore::HistoryStore(const std::filesystem::path& file) : m_file(file), m_db(openToWrite(file)) {
  sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  addHistoryFunctions(*m_db);
  // A file that is not a database fails here, on its first read.
  const int version = schemaVersionOf(*m_db);
  if (version > kHistorySchemaVersion) throw NewerHistoryError(version);
  if (version >= 1 && version < kFirstCurrentLayout) throw EarlierHistoryError(version);
  m_db->exec("PRAGMA journal_mode = WAL");
  // In WAL mode a commit survives the process being killed; only a power cut
  // may lose the last ones, never the file.
  m_db->exec("PRAGMA synchronous = NORMAL");
  layHistorySchema(*m_db);
  if (schemaVersionOf(*m_db) != kHistorySchemaVersion) throw SQLite::Exception("not a history", SQLITE_NOTADB);
  m_list = std::make_unique<ListTable>(*m_db);
  m_checks = std::make_unique<CheckLog>(*m_db);
  m_figures = std::make_unique<ListFigures>(*m_db);
  m_upkeep = std::make_unique<FileUpkeep>(*m_db, m_file);
  m_adoption = std::make_unique<Adoption>(*m_db, m_file);
  reloadStanding();
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::reloadStanding() {
  const auto [indexed, notIndexed] = m_list->countOnList();
  m_figures->setStanding(indexed, notIndexed);
}

int HistoryStore::schemaVersion() { return schemaVersionOf(*m_db); }

bool HistoryStore::quickCheck() {
  SQLite::Statement check(*m_db, "PRAGMA quick_check(1)");
  return check.executeStep() && check.getColumn(0).getString() == "ok";
}

void HistoryStore::markSound() { sqlite3_db_config(m_db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr); }

bool HistoryStore::readOnly() { return sqlite3_db_readonly(m_db->getHandle(), "main") == 1; }

void HistoryStore::writeBatch(const std::function<void()>& writes) {
  releaseSnapshots(*m_db);
  try {
    SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
    writes();
    transaction.commit();
  } catch (...) {
    // Rolled back: the figures kept beside the file go back to what it holds.
    try {
      reloadStanding();
    } catch (const std::exception&) {
    }
    throw;
  }
}

void HistoryStore::probeWrite() { m_db->exec("INSERT OR REPLACE INTO upkeep (name, value) VALUES ('written', 1)"); }

StoredList HistoryStore::loadList(ListVisitor* visitor) {
  // A statement left on its row would hold a read snapshot open.
  releaseSnapshots(*m_db);
  return readList(*m_db, m_file.string(), visitor);
}

void HistoryStore::applyListChange(const ListChange& change) {
  const auto apply = [&] {
    m_list->apply(change);
    reloadStanding();
    // The day of an import counts the list it ended with, even with no check after it.
    if (change.at != 0) m_figures->note(change.at);
  };
  if (!sqlite3_get_autocommit(m_db->getHandle())) {
    // Inside a batch: a savepoint of its own, so a failure leaves the batch's other writes to it.
    m_db->exec("SAVEPOINT list_change");
    try {
      apply();
    } catch (...) {
      m_db->tryExec("ROLLBACK TO list_change");
      m_db->tryExec("RELEASE list_change");
      reloadStanding();
      throw;
    }
    m_db->exec("RELEASE list_change");
    return;
  }
  writeBatch(apply);
}

void HistoryStore::recordCheck(const CheckRecord& check, const ItemFigures& after, const ShownCells& shown) {
  const ItemBefore before = m_list->before(check.item);
  m_checks->record(check, before.verdict);
  m_list->afterCheck(check.item, after, shown, check.verdict);
  if (before.onList) m_figures->moved(before.known, after.lastKnown);
  const bool newly = before.onList && before.known != IndexState::Indexed && after.lastKnown == IndexState::Indexed;
  m_figures->note(check.at, 0, newly ? 1 : 0, 1, check.verdict == CheckVerdict::Failed ? 1 : 0);
}

void HistoryStore::confirmDrop(ItemId item, EpochMs checkAt, const ItemFigures& after, const ShownCells& shown) {
  const ItemBefore before = m_list->before(item);
  m_checks->markDrop(item, checkAt);
  m_list->update(item, after, shown);
  if (before.onList) m_figures->moved(before.known, after.lastKnown);
  m_figures->note(checkAt, before.onList ? 1 : 0);
}

void HistoryStore::rewriteList(const StoredList& list, EpochMs at) {
  m_list->rewrite(list, at);
  for (const auto& [name, value] : list.settings) setSetting(name, value);
  reloadStanding();
  if (at != 0) m_figures->note(at);
}

void HistoryStore::setSetting(const std::string& name, const std::string& value) {
  SQLite::Statement s(*m_db, "INSERT OR REPLACE INTO settings (name, value) VALUES (?, ?)");
  s.bind(1, name);
  s.bind(2, value);
  s.exec();
}

std::optional<std::string> HistoryStore::setting(const std::string& name) {
  SQLite::Statement s(*m_db, "SELECT value FROM settings WHERE name = ?");
  s.bind(1, name);
  if (!s.executeStep()) return std::nullopt;
  return s.getColumn(0).getString();
}

std::vector<CheckRecord> HistoryStore::checksOf(ItemId item) { return m_checks->checksOf(item); }

ItemTimeline HistoryStore::timelineOf(ItemId item) {
  ItemTimeline t;
  t.changes = m_checks->changesOf(item);
  t.membership = m_list->membershipOf(item);
  t.totals = m_list->totalsOf(item);
  t.days = m_checks->daysOf(item);
  t.lastChecks = m_checks->lastChecks(item, kLastChecksKept);
  return t;
}

std::vector<ListDay> HistoryStore::listDays(DayNumber from) { return m_figures->from(from); }

AdoptionProgress HistoryStore::adoption() const { return m_adoption->progress(); }

AdoptionProgress HistoryStore::adoptStep(int checks) { return m_adoption->step(checks); }

FileUpkeep::TrimStep HistoryStore::trimChecks(EpochMs before, int window) {
  FileUpkeep::TrimStep step;
  writeBatch([&] { step = m_upkeep->trimChecks(before, window); });
  return step;
}

int HistoryStore::evictChecks(int count) {
  int went = 0;
  writeBatch([&] { went = m_upkeep->evictOldest(count); });
  return went;
}

int HistoryStore::freePages(int pages) {
  releaseSnapshots(*m_db);
  return m_upkeep->freePages(pages);
}

void HistoryStore::checkpoint() {
  releaseSnapshots(*m_db);
  m_upkeep->checkpoint();
}

void HistoryStore::limitWal(std::int64_t budgetBytes) { m_upkeep->limitWal(budgetBytes); }

StorageFigures HistoryStore::storage() {
  releaseSnapshots(*m_db);
  return m_upkeep->storage();
}

}  // namespace quorvane
