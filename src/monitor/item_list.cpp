#include "monitor/item_list.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/outside_text.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_commands.h"
#include "monitor/monitor_settings.h"
#include "monitor/title_file.h"
#include "query/inclusion_check.h"
#include "query/text.h"
#include "query/wait.h"

namespace quorvane {

int TitleCount() { return listRows().count(); }

std::string& MenuTitle() {
  static std::string title;
  return title;
}

namespace {

// Said after the list has changed, so the message stands over the new list.
void tellOverlongLeftOut(int imported, std::size_t overlong) {
  if (overlong == 0) return;
  services().messageBox("已导入 " + std::to_string(imported) + " 个宝贝全称。\r\n另有 " + std::to_string(overlong) +
                            " 行超过 " + std::to_string(kLongestTitleCharacters) + " 个字，不像宝贝全称，没有导入。",
                        kMbInformation, "提示");
}

struct ReadForList {
  TitleFileProblem problem = TitleFileProblem::None;
  TitleImport import;
};

}  // namespace

std::optional<TitleImport> List_ReadTitleFile() {
  // One file at a time: the window stays live while a file is read, so a
  // second click must not open a second dialog on top.
  static bool reading = false;
  if (reading) return std::nullopt;
  reading = true;
  struct Done {
    ~Done() { reading = false; }
  } done;
  WindowServices& s = services();
  const std::optional<std::string> path = s.chooseFile();
  if (!path) return std::nullopt;
  // The next file is looked for where this one was, in this run and the next.
  const std::string folder = std::filesystem::path(*path).parent_path().string();
  s.setDialogFolder(folder);
  keepSetting(Setting::TitleFolder, folder);

  auto percent = std::make_shared<std::atomic<int>>(0);
  std::function<ReadForList()> job = [path = *path, percent] {
    ReadForList r;
    TitleFileRead read = readTitleFile(path, percent.get());
    r.problem = read.problem;
    if (read.problem == TitleFileProblem::None) {
      r.import.titles = std::move(read.titles);
      r.import.overlongLeftOut = read.overlongLeftOut;
    }
    return r;
  };
  // A long read shows how far it has come; the pane gets its text back after.
  const std::string paneBefore = s.paneText(kMessagePane);
  int shown = -1;
  std::optional<ReadForList> read = runPumping(std::move(job), [&] {
    const int now = percent->load(std::memory_order_relaxed);
    if (now == shown) return;
    shown = now;
    s.setPaneText(kMessagePane, " 正在导入宝贝全称... " + std::to_string(now) + "%");
  });
  if (shown >= 0) s.setPaneText(kMessagePane, paneBefore);
  if (!read) return std::nullopt;  // the program is ending
  if (read->problem != TitleFileProblem::None) {
    s.messageBox(titleFileProblemMessage(read->problem, *path), kMbExclamation, "提示");
    return std::nullopt;
  }
  return std::move(read->import);
}

void List_ImportTitles() {
  std::optional<TitleImport> read = List_ReadTitleFile();
  if (!read) return;
  const int count = static_cast<int>(read->titles.size());
  listRows().replace(std::move(read->titles), toEpochMs(clockNow()));
  services().listScrollTo(count - 1);
  monitorListReplaced();
  tellOverlongLeftOut(count, read->overlongLeftOut);
}

void List_AddTitles() {
  std::optional<TitleImport> read = List_ReadTitleFile();
  if (!read) return;
  const int count = static_cast<int>(read->titles.size());
  listRows().append(std::move(read->titles), toEpochMs(clockNow()));
  services().listScrollTo(TitleCount() - 1);
  refreshStatusLine();
  tellOverlongLeftOut(count, read->overlongLeftOut);
}

void List_RowClicked() {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_标题, listRows().cellText(s.listSelectedRow(), kColumnTitle));
}

void List_RowRightClicked() {
  WindowServices& s = services();
  MenuTitle() = listRows().cellText(s.listSelectedRow(), kColumnTitle);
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

void List_RemoveSelected() {
  WindowServices& s = services();
  const std::vector<int> rows = s.listSelectedRows();
  if (rows.empty()) {
    showHint("请先在列表中选中一个宝贝");
    return;
  }
  const std::string what = rows.size() == 1 ? "宝贝“" + isolated(listRows().cellText(rows.front(), kColumnTitle)) + "”"
                                            : "选中的 " + std::to_string(rows.size()) + " 个宝贝";
  const std::string question =
      "确定要从列表中删除" + what + "吗？\r\n它的收录记录会保留，以后再导入同名的宝贝时会接着记录。";
  if (s.messageBox(question, kMbQuestion | kMbYesNo, "删除宝贝") != kIdYes) return;
  listRows().remove(rows);
  refreshStatusLine();
}

void List_ToggleReference() {
  const int row = services().listSelectedRow();
  ListRows& rows = listRows();
  const ItemRow* r = rows.row(row);
  if (!r) {
    showHint("请先在列表中选中一个宝贝");
    return;
  }
  const ItemId id = r->reference ? 0 : r->item.id;
  rows.setReference(id);
  keepSetting(Setting::Reference, keptText(id));
}

void List_ClearTitleBox() {
  WindowServices& s = services();
  s.setText(Ctl::编辑框_标题, "");
  Wait_Pumping(1000);
  s.setFocus(Ctl::编辑框_标题);
}

}  // namespace quorvane
