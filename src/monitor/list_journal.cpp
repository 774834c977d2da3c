#include "monitor/list_journal.h"

namespace quorvane {
namespace {
ListJournal* g_journal = nullptr;  // window thread only
}

ListJournal* listJournal() { return g_journal; }
void installListJournal(ListJournal* journal) { g_journal = journal; }

}  // namespace quorvane
