#pragma once

#include <string>
#include <vector>

#include "query/inclusion_check.h"

namespace quorvane {

// Whoever keeps a history of the item list hears, on the window thread, of each
// change of the list and of each check result the moment a row shows it.
// Without one installed nothing is kept and nothing else changes.
class ListJournal {
 public:
  virtual ~ListJournal() = default;
  virtual void listReplaced(const std::vector<std::string>& titles) = 0;
  virtual void listExtended(const std::vector<std::string>& titles) = 0;
  // Row (from 0) has just been written with the outcome.
  virtual void rowChecked(int row, const SearchOutcome& outcome) = 0;
};

// The installed journal, or nullptr.
ListJournal* listJournal();
void installListJournal(ListJournal* journal);

}  // namespace quorvane
