#include "cli/cli_folder.h"

#include "core/addresses.h"
#include "core/clock.h"
#include "core/maker.h"
#include "core/user_folders.h"
#include "update/ini_cache.h"
#include "update/startup_parameters.h"
#include "update/startup_verdict.h"
#include "update/update_channel.h"

namespace quorvane {

namespace fs = std::filesystem;

std::optional<Folder> openFolder(TerminalOutput& out, bool writes, const std::string& what, int& exitCode,
                                 ListVisitor* rows) {
  const fs::path folder = userDataFolder();
  Folder f;
  FolderLock::Refusal refusal;
  f.lock = FolderLock::take(folder, what, &refusal);
  const bool badLockFile = !f.lock && refusal.why == FolderLock::Refused::BadLockFile;
  if (badLockFile || (writes && !f.lock && refusal.why == FolderLock::Refused::Held)) {
    out.messageBox(folderRefusedMessage(refusal, folder), kProblemWarns, "提示");
    exitCode = kExitFolderInUse;
    return std::nullopt;
  }
  if (!writes) {
    f.lock.reset();  // the lock file is sound; a monitor starting now must not find it taken by a reader
    const fs::path file = folder / kHistoryFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) return f;  // nothing kept yet: an empty list
    try {
      f.reader = std::make_unique<HistoryReader>(file);
      f.opened.list = f.reader->loadList(rows);
      f.opened.outcome = HistoryOpening::Opened;
      f.opened.file = file;
      return f;
    } catch (const NewerHistoryError&) {
      out.messageBox("收录记录是更新版本的 Quorvane 写的，这个版本读不了。", kProblemWarns, "提示");
    } catch (const std::exception& e) {
      out.messageBox(std::string("收录记录打不开：") + e.what() +
                         "（只读的命令不改动它；窗口程序或 quorvane-cli monitor 启动时会处理）",
                     kProblemWarns, "提示");
    }
    exitCode = kExitFailed;
    return std::nullopt;
  }
  f.opened = openHistory(folder, clockNow(), rows);
  if (const std::string message = historyOpeningMessage(f.opened); !message.empty()) {
    out.messageBox(message, kProblemWarns, "提示");
  }
  if (!f.opened.store) {
    exitCode = kExitFailed;
    return std::nullopt;
  }
  return f;
}

std::optional<int> parametersRefuse(TerminalOutput& out) {
  const PageReading r = readParameterPages(addresses());
  writeCachedParameterText(r.text);
  StartupFacts facts{r.first, r.second, r.text, {}, updateChannel(), false, {}};
  if (r.text.empty()) facts.cached = readCachedParameters();
  facts.nextReading = clockNow();
  const StartupVerdict v = decideStartup(facts);
  switch (v.step) {
    case StartupStep::Suspend:
      out.messageBox(std::string("软件已暂停服务!如有疑问请联系QQ：") + kContactNumbers, kProblemWarns, "提示");
      return kExitNoService;
    case StartupStep::Keep:
      out.messageBox("无法连接到服务器，也没有上次读到的参数，现在不能查询。请检查网络后再试。", kProblemWarns, "提示");
      return kExitNoService;
    case StartupStep::Update:
      out.messageBox("有新版本的 Quorvane，请用窗口程序或系统的软件包更新。", 0, "提示");
      return std::nullopt;
    case StartupStep::Unlock:
      if (v.fromCache) out.messageBox(oneLine(v.notice), 0, "提示");
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quorvane
