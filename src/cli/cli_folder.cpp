#include "cli/cli_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/addresses.h"
#include "core/clock.h"
#include "core/maker.h"
#include "core/outside_text.h"
#include "core/user_folders.h"
#include "update/ini_cache.h"
#include "update/startup_parameters.h"
#include "update/startup_verdict.h"
#include "update/update_channel.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Why the folder or file cannot be read, or nothing when it can (or is not there at all).
std::optional<std::string> unreadable(const fs::path& path, bool folder) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::error_code(errno, std::generic_category()).message();
  }
  if (folder != S_ISDIR(info.st_mode)) return std::string(folder ? "它不是文件夹" : "它不是普通文件");
  if (::faccessat(AT_FDCWD, path.c_str(), folder ? R_OK | X_OK : R_OK, AT_EACCESS) != 0) {
    return std::error_code(errno, std::generic_category()).message();
  }
  return std::nullopt;
}

// A command that only reads: the folder and its history as they are, with
// nothing made, locked or written, not even where it could be.
std::optional<Folder> openForReading(TerminalOutput& out, const fs::path& folder, int& exitCode, ListVisitor* rows) {
  Folder f;
  const fs::path file = folder / kHistoryFileName;
  std::optional<std::string> why = unreadable(folder, true);
  if (!why) {
    if (const std::optional<FolderLock::Refusal> refused = FolderLock::inspect(folder)) {
      if (refused->why != FolderLock::Refused::FolderUnusable) {
        out.messageBox(folderRefusedMessage(*refused, folder), kProblemWarns, "提示");
        exitCode = kExitFolderInUse;
        return std::nullopt;
      }
      why = "打不开里面的文件";
    }
  }
  if (why) {
    out.messageBox("数据文件夹读不了：" + isolated(folder.string()) + "（" + *why + "）", kProblemWarns, "提示");
    exitCode = kExitFailed;
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return f;  // nothing kept yet: an empty list
  if (const std::optional<std::string> fileWhy = unreadable(file, false)) {
    out.messageBox("收录记录文件读不了：" + isolated(file.string()) + "（" + *fileWhy + "）", kProblemWarns, "提示");
    exitCode = kExitFailed;
    return std::nullopt;
  }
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

}  // namespace

std::optional<Folder> openFolder(TerminalOutput& out, bool writes, const std::string& what, int& exitCode,
                                 ListVisitor* rows) {
  const fs::path folder = userDataFolder();
  if (!writes) return openForReading(out, folder, exitCode, rows);
  Folder f;
  FolderLock::Refusal refusal;
  f.lock = FolderLock::take(folder, what, &refusal);
  if (!f.lock && refusal.why != FolderLock::Refused::FolderUnusable) {
    out.messageBox(folderRefusedMessage(refusal, folder), kProblemWarns, "提示");
    exitCode = kExitFolderInUse;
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
