#include "monitor/item_list.h"

#include "core/window_services.h"
#include "monitor/cell_colours.h"
#include "monitor/title_file.h"
#include "query/inclusion_check.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {

void TitleList::replace(std::vector<std::string> titles) {
  std::lock_guard lock(m_mutex);
  m_titles = std::move(titles);
  ++m_generation;
}

void TitleList::append(const std::vector<std::string>& titles) {
  std::lock_guard lock(m_mutex);
  m_titles.insert(m_titles.end(), titles.begin(), titles.end());
}

int TitleList::count() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_titles.size());
}

std::uint64_t TitleList::generation() const {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

std::optional<std::string> TitleList::at(int k, std::uint64_t generation) const {
  std::lock_guard lock(m_mutex);
  if (generation != m_generation || k < 1 || k > static_cast<int>(m_titles.size())) return std::nullopt;
  return m_titles[static_cast<std::size_t>(k - 1)];
}

void TitleList::clear() {
  std::lock_guard lock(m_mutex);
  m_titles.clear();
  m_titles.shrink_to_fit();
  ++m_generation;
}

TitleList& titleList() {
  static TitleList list;
  return list;
}

int TitleCount() { return titleList().count(); }

std::string& MenuTitle() {
  static std::string title;
  return title;
}

std::optional<std::vector<std::string>> List_ReadTitleFile() {
  WindowServices& s = services();
  const std::optional<std::string> path = s.chooseFile();
  if (!path) return std::nullopt;
  const std::optional<std::string> bytes = readTitleFileBytes(*path);
  if (!bytes) {
    s.messageBox("无法读取这个文件，宝贝列表没有改动。\r\n请确认文件存在、没有被其他程序占用：\r\n" + *path,
                 kMbExclamation, "提示");
    return std::nullopt;
  }
  return splitTitles(decodeTitleFile(*bytes));
}

void List_ImportTitles() {
  std::optional<std::vector<std::string>> pieces = List_ReadTitleFile();
  if (!pieces) return;
  WindowServices& s = services();
  const int count = static_cast<int>(pieces->size());
  s.listClear();
  s.listAddTitleRows(1, *pieces);
  // The rows and colours of the earlier list go with it.
  cellColourTable().clear();
  titleList().replace(std::move(*pieces));
  if (count > 0) s.listScrollTo(count - 1);
}

void List_AddTitles() {
  std::optional<std::vector<std::string>> pieces = List_ReadTitleFile();
  if (!pieces || pieces->empty()) return;
  WindowServices& s = services();
  const int before = TitleCount();
  s.listAddTitleRows(before + 1, *pieces);
  titleList().append(*pieces);
  s.listScrollTo(before + static_cast<int>(pieces->size()) - 1);
}

void List_RowClicked() {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_标题, s.listCell(s.listSelectedRow(), kColumnTitle));
}

void List_RowRightClicked() {
  WindowServices& s = services();
  MenuTitle() = s.listCell(s.listSelectedRow(), kColumnTitle);
  s.popupMenu(Ctl::右键菜单, s.cursorPos());
}

void Check_PreciseFromMenu() {
  MenuTitle() = trimText(MenuTitle());
  if (!MenuTitle().empty()) {
    Check_OpenInBrowser(MenuTitle());
    return;
  }
  showHint("啊哦！你还没有导入宝贝全称呦！！");
}

void List_ClearTitleBox() {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_标题, "");
  Wait_Pumping(1000);
  s.setFocus(Ctl::编辑框_标题);
}

}  // namespace quorvane
