#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The titles behind the list rows (title k is row k - 1). Every replacement of
// the whole list starts a new generation, so work begun for an earlier list
// can tell it is stale. Safe to read from workers.
class TitleList {
 public:
  void replace(std::vector<std::string> titles);
  void append(const std::vector<std::string>& titles);
  int count() const;
  std::uint64_t generation() const;
  // Title k (from 1) of the given generation; nothing when the list changed or k is out of range.
  std::optional<std::string> at(int k, std::uint64_t generation) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_titles;
  std::uint64_t m_generation = 0;
};

TitleList& titleList();
int TitleCount();

// Commands of the item list, on the window thread.
void List_ImportTitles();
void List_AddTitles();
void List_RowClicked();
void List_RowRightClicked();
void Check_PreciseFromMenu();
void List_ClearTitleBox();

// The pieces of a chosen title file; nothing when the dialog is cancelled or
// the file cannot be read (the user is told).
std::optional<std::vector<std::string>> List_ReadTitleFile();

// The title of the row last right-clicked.
std::string& MenuTitle();

}  // namespace quorvane
