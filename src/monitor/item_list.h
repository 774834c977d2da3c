#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/window_services.h"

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

// The titles of a chosen title file and the list rows that show them, numbered
// on from firstNumber, both made ready off the window thread while the window
// keeps painting. Nothing when the dialog is cancelled or the file gives no
// title (the user is told why, and the list stays as it was).
struct TitleImport {
  std::vector<std::string> titles;
  std::vector<ListRow> rows;
  std::size_t overlongLeftOut = 0;
};
std::optional<TitleImport> List_ReadTitleFile(int firstNumber);

// The list rows for titles, numbered on from firstNumber.
std::vector<ListRow> titleRows(const std::vector<std::string>& titles, int firstNumber);

// The title of the row last right-clicked.
std::string& MenuTitle();

}  // namespace quorvane
