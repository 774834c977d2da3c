#pragma once

#include "history/history_journal.h"
#include "history/history_store.h"

namespace quorvane {

// Writes what is journaled straight into a store on the caller's thread, as
// the writer does on its own: for tools that seed a history, and for measuring
// what the writer saves the window thread.
class StoreJournal : public HistoryJournal {
 public:
  explicit StoreJournal(HistoryStore& store) : m_store(store) {}
  void listChanged(ListChange change) override { m_store.applyListChange(change); }
  void checkRecorded(CheckRecord check, ItemFigures after, ShownCells shown) override {
    m_store.recordCheck(check, after, shown);
  }
  void dropConfirmed(ItemId item, EpochMs checkAt, ItemFigures after, ShownCells shown) override {
    m_store.confirmDrop(item, checkAt, after, shown);
  }
  void settingChanged(std::string name, std::string value) override { m_store.setSetting(name, value); }

 private:
  HistoryStore& m_store;
};

}  // namespace quorvane
