#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The number of titles in the list (listRows().count()).
int TitleCount();

// Commands of the item list, on the window thread.
void List_ImportTitles();
void List_AddTitles();
void List_RowClicked();
void List_RowRightClicked();
void Check_PreciseFromMenu();
void List_ClearTitleBox();
// The list menu's 设为参照宝贝: the selected row becomes the 参照宝贝 (or, when
// it is one, stops being it), kept in the history.
void List_ToggleReference();
// "删除选中的宝贝" (and the Delete key): the selected rows leave the list after
// a confirmation; the history keeps their items, as it does for a replaced list.
void List_RemoveSelected();

// The titles of a chosen title file, read off the window thread while the
// window keeps painting. Nothing when the dialog is cancelled or the file gives
// no title (the user is told why, and the list stays as it was).
struct TitleImport {
  std::vector<std::string> titles;
  std::size_t overlongLeftOut = 0;
};
std::optional<TitleImport> List_ReadTitleFile();

// The title of the row last right-clicked.
std::string& MenuTitle();

}  // namespace quorvane
