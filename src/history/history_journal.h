#pragma once

#include "history/history_types.h"

namespace quorvane {

// Whoever keeps the history hears, on the list's thread, every change of the
// list and every completed check the moment the list shows it: exactly what
// was written, so nothing is read back from the screen.
class HistoryJournal {
 public:
  virtual ~HistoryJournal() = default;
  virtual void listChanged(ListChange change) = 0;
  // A check, the item's figures with the check counted, and what its row shows now.
  virtual void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) = 0;
  // A confirmed drop: the check at checkAt (already recorded) is the drop, and
  // the item's figures and row are as given.
  virtual void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) = 0;
  // A choice the program keeps between runs.
  virtual void settingChanged(std::string name, std::string value) = 0;
};

}  // namespace quorvane
