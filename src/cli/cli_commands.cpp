#include "cli/cli_commands.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "alerts/alert_center.h"
#include "alerts/alert_settings.h"
#include "core/addresses.h"
#include "core/clock.h"
#include "core/dialog_seams.h"
#include "core/folder_lock.h"
#include "core/maker.h"
#include "core/plain_files.h"
#include "core/settings.h"
#include "core/shutdown.h"
#include "core/user_folders.h"
#include "core/workers.h"
#include "history/csv_export.h"
#include "history/history_days.h"
#include "history/history_open.h"
#include "history/history_reader.h"
#include "history/history_writer.h"
#include "history/store_journal.h"
#include "monitor/item_list.h"
#include "monitor/list_columns.h"
#include "monitor/list_export.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_cycle.h"
#include "monitor/monitor_settings.h"
#include "monitor/pass_events.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "query/inclusion_check.h"
#include "query/search_site.h"
#include "query/text.h"
#include "query/wait.h"
#include "update/ini_cache.h"
#include "update/startup_parameters.h"
#include "update/startup_verdict.h"
#include "update/update_channel.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWhatWrites = "quorvane-cli";

// The data folder with its history, as one command uses it.
struct Folder {
  std::optional<FolderLock> lock;
  OpenedHistory opened;                   // a command that writes: the history, opened to be written
  std::unique_ptr<HistoryReader> reader;  // a command that reads: none when there is no history yet
};

// Opens the history of the data folder. A command that writes takes the
// folder's lock and fails while another program holds it. One that only reads
// never writes: it reads beside whoever holds the folder (the database allows
// readers beside its writer), takes no lock, and never creates, brings up to
// date or moves the file; a file of an earlier version is read as it is.
std::optional<Folder> openFolder(TerminalServices& out, bool writes, const std::string& what, int& exitCode) {
  const fs::path folder = userDataFolder();
  Folder f;
  if (!writes) {
    const fs::path file = folder / kHistoryFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) return f;  // nothing kept yet: an empty list
    try {
      f.reader = std::make_unique<HistoryReader>(file);
      f.opened.list = f.reader->loadList();
      f.opened.outcome = HistoryOpening::Opened;
      f.opened.file = file;
      return f;
    } catch (const NewerHistoryError&) {
      out.messageBox("收录记录是更新版本的 Quorvane 写的，这个版本读不了。", kMbExclamation, "提示");
    } catch (const std::exception& e) {
      out.messageBox(std::string("收录记录打不开：") + e.what() +
                         "（只读的命令不改动它；窗口程序或 quorvane-cli monitor 启动时会处理）",
                     kMbExclamation, "提示");
    }
    exitCode = kExitFailed;
    return std::nullopt;
  }
  std::optional<FolderLock::Holder> holder;
  f.lock = FolderLock::take(folder, what, &holder);
  if (!f.lock && holder) {
    out.messageBox(folderHeldMessage(*holder, folder), kMbExclamation, "提示");
    exitCode = kExitFolderInUse;
    return std::nullopt;
  }
  f.opened = openHistory(folder, clockNow());
  if (const std::string message = historyOpeningMessage(f.opened); !message.empty()) {
    out.messageBox(message, kMbExclamation, "提示");
  }
  if (!f.opened.store) {
    exitCode = kExitFailed;
    return std::nullopt;
  }
  return f;
}

// Says in the log when the history's writing begins to fail and when it works
// again, once each; `seen` is what was said so far.
void tellHistoryTrouble(TerminalServices& out, const HistoryWriter& writer, HistoryTrouble& seen) {
  const HistoryTrouble now = writer.trouble();
  const bool began = now.begun > seen.begun, ended = now.ended > seen.ended;
  if (began) {
    if (out.style() == OutputStyle::Json) {
      out.say(nlohmann::json{{"time", logTime()}, {"history", "failing"}, {"why", now.why}}.dump());
    } else {
      out.say(logTime() + " 收录记录写不进去（" + now.why + "），程序会自动重试，没写进去的先留着");
    }
  }
  if (ended && !now.failing) {
    if (out.style() == OutputStyle::Json) {
      out.say(nlohmann::json{{"time", logTime()}, {"history", "written"}}.dump());
    } else {
      out.say(logTime() + " 收录记录又能写入了，没写进去的已经补上");
    }
  }
  if (began || ended) seen = now;
}

// Reads the parameter pages as the window does: a suspended service or no
// parameters at all mean no checks.
std::optional<int> parametersRefuse(TerminalServices& out) {
  const PageReading r = readParameterPages(addresses());
  writeCachedParameterText(r.text);
  StartupFacts facts{r.first, r.second, r.text, {}, updateChannel(), false, {}};
  if (r.text.empty()) facts.cached = readCachedParameters();
  facts.nextReading = clockNow();
  const StartupVerdict v = decideStartup(facts);
  switch (v.step) {
    case StartupStep::Suspend:
      out.messageBox(std::string("软件已暂停服务!如有疑问请联系QQ：") + kContactNumbers, kMbExclamation, "提示");
      return kExitNoService;
    case StartupStep::Keep:
      out.messageBox("无法连接到服务器，也没有上次读到的参数，现在不能查询。请检查网络后再试。", kMbExclamation,
                     "提示");
      return kExitNoService;
    case StartupStep::Update:
      out.messageBox("有新版本的 Quorvane，请用窗口程序或系统的软件包更新。", kMbInformation, "提示");
      return std::nullopt;
    case StartupStep::Unlock:
      if (v.fromCache) out.messageBox(oneLine(v.notice), kMbInformation, "提示");
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int runCheck(TerminalServices& out, const std::vector<std::string>& titles) {
  if (const std::optional<int> refused = parametersRefuse(out)) return *refused;
  bool anyNotIndexed = false;
  bool anyFailed = false;
  for (std::size_t i = 0; i < titles.size() && !shutdownRequested(); ++i) {
    if (i > 0 && !sleepUnlessShutdown(std::chrono::microseconds(kRowSpacingMicroseconds))) break;
    const std::string title = trimText(titles[i]);
    SearchOutcome outcome;
    if (!title.empty()) outcome = searchTitle(title);
    const bool failed = title.empty() || outcome.verdict == Verdict::Failed;
    anyFailed |= failed;
    anyNotIndexed |= outcome.verdict == Verdict::NotIndexed;
    const std::string word = failed ? "查询失败" : std::string(answerClassName(outcome.answer));
    const std::string why = title.empty() ? "宝贝全称是空的" : failed ? failureReasonText(outcome) : "";
    if (out.style() == OutputStyle::Json) {
      nlohmann::json line{
          {"title", titles[i]}, {"state", word}, {"answer", std::string(answerLook(outcome.answer).key)}};
      if (outcome.verdict == Verdict::Indexed) line["count"] = outcome.countText;
      if (!why.empty()) line["reason"] = why;
      out.say(line.dump());
    } else {
      std::string line = word + "\t" + (outcome.verdict == Verdict::Indexed ? outcome.countText : "") + "\t" + title;
      if (!why.empty()) line += "\t" + why;
      out.say(line);
    }
  }
  if (shutdownRequested()) return kExitFailed;
  return anyFailed ? kExitFailed : anyNotIndexed ? kExitSomeNotIndexed : kExitAllIndexed;
}

int runImport(TerminalServices& out, const std::string& file) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, true, std::string(kWhatWrites) + " import", exitCode);
  if (!f) return exitCode;
  // Each change of the list is one transaction of its own: a kill or a full disk leaves the list as it was.
  StoreJournal journal(*f->opened.store);
  ListRows& rows = listRows();
  rows.restore(std::move(f->opened.list));
  rows.setJournal(&journal);
  const std::string path = fs::absolute(file).string();
  dialogSeams().chooseFile = [path] { return std::optional<std::string>(path); };
  const std::uint64_t generation = rows.generation();
  try {
    List_ImportTitles();
  } catch (const SQLite::Exception& e) {
    rows.setJournal(nullptr);
    out.messageBox(std::string("收录记录写不进去：") + e.what(), kMbExclamation, "提示");
    return kExitFailed;
  }
  rows.setJournal(nullptr);
  if (rows.generation() == generation) return kExitFailed;  // the file was not taken: the message said why
  out.say("已导入 " + std::to_string(rows.count()) + " 个宝贝全称。");
  return 0;
}

int runList(TerminalServices& out) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, false, std::string(kWhatWrites) + " list", exitCode);
  if (!f) return exitCode;
  listRows().restore(std::move(f->opened.list));
  const CsvTable table = exportTable(listRows());
  const std::size_t columns = table.header.size();
  if (out.style() == OutputStyle::Json) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t at = 0; at + columns <= table.cells.size(); at += columns) {
      nlohmann::json row = nlohmann::json::object();
      for (std::size_t c = 0; c < columns; ++c) row[table.header[c]] = table.cells[at + c];
      rows.push_back(std::move(row));
    }
    out.say(rows.dump());
    return 0;
  }
  std::string line;
  for (std::size_t c = 0; c < columns; ++c) line += (c ? "\t" : "") + table.header[c];
  out.say(line);
  for (std::size_t at = 0; at + columns <= table.cells.size(); at += columns) {
    line.clear();
    for (std::size_t c = 0; c < columns; ++c) line += (c ? "\t" : "") + table.cells[at + c];
    out.say(line);
  }
  const RowCounts n = listRows().counts();
  out.say("共" + std::to_string(n.total) + "个宝贝：已收录 " + std::to_string(n.indexed) + " 个，未收录 " +
          std::to_string(n.notIndexed) + " 个，失败 " + std::to_string(n.failed) + " 个");
  return 0;
}

int runExport(TerminalServices& out, const std::string& file) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, false, std::string(kWhatWrites) + " export", exitCode);
  if (!f) return exitCode;
  listRows().restore(std::move(f->opened.list));
  if (!replaceFileWhole(file, csvDocument(exportTable(listRows())))) {
    out.messageBox("无法保存导出的文件：" + file, kMbExclamation, "提示");
    return kExitFailed;
  }
  out.say("已导出 " + std::to_string(listRows().count()) + " 个宝贝到 " + file);
  return 0;
}

int runHistory(TerminalServices& out, const std::string& title) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, false, std::string(kWhatWrites) + " history", exitCode);
  if (!f) return exitCode;
  const std::string wanted = trimText(title);
  std::optional<StoredRow> found;
  for (const StoredRow& r : f->opened.list.rows) {
    if (r.item.title == wanted) {
      found = r;
      break;
    }
  }
  for (const StoredRow& r : f->opened.list.offList) {
    if (!found && r.item.title == wanted) found = r;
  }
  if (!found) {
    out.messageBox("收录记录里没有这个宝贝：" + wanted, kMbExclamation, "提示");
    return kExitFailed;
  }
  const ItemFigures& item = found->item;
  const std::vector<CheckRecord> checks = f->reader ? f->reader->checksOf(item.id) : std::vector<CheckRecord>{};
  const auto when = [](EpochMs at) { return Text_DateTime(fromEpochMs(at)); };
  if (out.style() == OutputStyle::Json) {
    nlohmann::json list = nlohmann::json::array();
    for (const CheckRecord& c : checks) {
      nlohmann::json check{{"time", when(c.at)},
                           {"state", std::string(rowLook(stateAfterCheck(c.verdict, false)).word)},
                           {"count", c.count},
                           {"answer", std::string(answerLook(static_cast<AnswerClass>(c.answer)).key)},
                           {"dropped", c.dropped}};
      if (!c.reason.empty()) check["reason"] = c.reason;
      list.push_back(std::move(check));
    }
    nlohmann::json line{{"title", item.title},
                        {"added", when(item.firstAdded)},
                        {"drops", static_cast<std::int64_t>(item.drops)},
                        {"checks", std::move(list)}};
    if (item.firstIndexed) line["time_to_index_ms"] = *item.firstIndexed - item.firstAdded;
    out.say(line.dump());
    return 0;
  }
  out.say("宝贝全称：" + item.title);
  out.say("加入列表：" + when(item.firstAdded));
  out.say("收录用时：" + (item.firstIndexed ? durationText(*item.firstIndexed - item.firstAdded) : "尚未收录"));
  out.say("掉收录次数：" + std::to_string(item.drops));
  for (const CheckRecord& c : checks) {
    const std::string note = c.dropped ? std::string(rowLook(RowState::Dropped).word) : c.reason;
    out.say(when(c.at) + "\t" + std::string(rowLook(stateAfterCheck(c.verdict, false)).word) + "\t" + c.count +
            (note.empty() ? "" : "\t" + note));
  }
  return 0;
}

int runMonitor(TerminalServices& out, int intervalMinutes) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, true, std::string(kWhatWrites) + " monitor", exitCode);
  if (!f) return exitCode;
  ListRows& rows = listRows();
  const MonitorSettings kept = monitorSettingsFrom(f->opened.list.settings);
  rows.restore(std::move(f->opened.list));
  applyMonitorSettings(kept);
  if (rows.count() == 0) {
    out.messageBox("列表里还没有宝贝：先用 quorvane-cli import 文件 导入宝贝全称。", kMbExclamation, "提示");
    return kExitFailed;
  }
  if (intervalMinutes != 0) services().setText(Ctl::编辑框_检索间隔, std::to_string(intervalMinutes));

  // The parameters first, read again every minute while none can be had.
  for (;;) {
    const std::optional<int> refused = parametersRefuse(out);
    if (!refused) break;
    if (*refused != kExitNoService || out.exitCode()) return *refused;
    if (shutdownRequested()) return kExitFailed;
    out.setPaneText(kMessagePane, " 暂时连不上服务器，一分钟后再试");
    if (!sleepUnlessShutdown(std::chrono::microseconds(kParameterRetryMs * 1000LL))) return 0;
  }

  const fs::path historyFile = f->opened.file;
  HistoryWriter writer(std::move(f->opened.store));
  rows.setJournal(&writer);
  // The history's trouble told as it begins and ends; the list written whole when writes had to go.
  HistoryTrouble toldTrouble;
  std::function<void()> watchHistory = [&] {
    tellHistoryTrouble(out, writer, toldTrouble);
    if (writer.takeListWanted()) writer.rewriteList(rows.snapshot());
    out.runLater(std::chrono::seconds(1), watchHistory);
  };
  out.runLater(std::chrono::seconds(1), watchHistory);
  TerminalNotifier events(out);
  passEvents().addNotifier(&events);
  // The alert channels of alerts.ini, as the window sends them; a section that
  // cannot be used is named and skipped.
  const ReadAlertSettings channels = loadAlertSettings(alertsIniPath());
  for (const std::string& problem : channels.problems) out.messageBox(problem, kMbExclamation, "提醒设置");
  AlertCenter alerts(historyFile, channels.settings);
  passEvents().addNotifier(&alerts);
  std::set<std::string> toldStopped;
  std::function<void()> tickAlerts = [&] {
    alerts.tick(clockNow(), summaryFiguresOf(rows.counts()));
    for (const ChannelStatus& c : alerts.statuses()) {
      if (c.stopped && toldStopped.insert(c.name).second) {
        out.messageBox("提醒渠道“" + c.name + "”停了：" + *c.stopped, kMbExclamation, "提醒设置");
      }
    }
    out.runLater(std::chrono::seconds(30), tickAlerts);
  };
  out.runLater(std::chrono::seconds(1), tickAlerts);
  out.bindTimer(Ctl::时钟_监测间隔, Monitor_Tick);
  // A pass runs inside the start and each last tick, waiting nested as the window does.
  out.post([] { Monitor_Start(); });
  while (!shutdownRequested()) out.waitPumping(100'000);
  passEvents().removeNotifier(&alerts);
  passEvents().removeNotifier(&events);
  rows.setJournal(nullptr);
  // Every check that came in is written before the end (tried once more now if writing failed);
  // what is half-fetched is dropped.
  if (writer.takeListWanted() || writer.trouble().letGo) writer.rewriteList(rows.snapshot());
  writer.flush();
  tellHistoryTrouble(out, writer, toldTrouble);
  out.close();
  const HistoryTrouble trouble = writer.trouble();
  if (trouble.failing || trouble.damaged) {
    out.messageBox("收录记录没有写完：" + trouble.why, kMbExclamation, "提示");
    return kExitFailed;
  }
  return 0;
}

int runSettings(TerminalServices& out, const std::string& name, const std::string& value) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, !name.empty(), std::string(kWhatWrites) + " settings", exitCode);
  if (!f) return exitCode;
  std::map<std::string, std::string>& kept = f->opened.list.settings;
  if (name.empty()) {
    const MonitorSettings s = monitorSettingsFrom(kept);
    std::string reference = "（没有）";
    for (const StoredRow& r : f->opened.list.rows) {
      if (s.referenceItem != 0 && r.item.id == s.referenceItem) reference = r.item.title;
    }
    if (out.style() == OutputStyle::Json) {
      out.say(nlohmann::json{
          {"interval", s.intervalMinutes},
          {"check_all", s.checkAll},
          {"monitoring", s.monitoring},
          {"reference", s.referenceItem != 0 ? reference : ""},
          {"kept",
           kept}}.dump());
      return 0;
    }
    out.say("interval\t" + std::to_string(s.intervalMinutes) + "\t自动查询间隔（分钟）");
    out.say(std::string("check-all\t") + (s.checkAll ? "yes\t查询全部" : "no\t只查未收录"));
    out.say(std::string("monitoring\t") + (s.monitoring ? "yes" : "no") + "\t上次是否在监测（窗口程序启动时接着监测）");
    out.say("reference\t" + reference + "\t参照宝贝");
    for (const Setting k : {Setting::KeepChecksDays, Setting::HistorySizeMb}) {
      const SettingSpec& spec = settingSpec(k);
      out.say(std::string(spec.cliName) + "\t" + settingForCli(k, settingNumber(kept, k)) + "\t" +
              std::string(spec.help));
    }
    // The alert channels, as alerts.ini holds them (set up in the window's 提醒设置 or by hand); no secret shown.
    const ReadAlertSettings channels = loadAlertSettings(alertsIniPath());
    for (const Channel& c : channels.settings.channels) {
      std::string events;
      for (const EventKind k : kEventKinds) {
        if (c.wants(k)) events += (events.empty() ? "" : ",") + std::string(eventKindName(k));
      }
      out.say("alerts\t" + c.name + "\t" + channelTypeName(c.type) + "\t" + events);
    }
    for (const std::string& problem : channels.problems) out.say("alerts\t" + oneLine(problem));
    if (channels.settings.summaryMinute) out.say("summary\t" + clockTimeText(*channels.settings.summaryMinute));
    return 0;
  }
  HistoryStore& store = *f->opened.store;
  const SettingSpec* spec = settingNamed(name);
  if (!spec || !spec->cliSets) {
    std::string names;
    for (const SettingSpec& k : kSettings) {
      if (k.cliSets) names += (names.empty() ? "" : "、") + std::string(k.cliName);
    }
    out.messageBox("不认识的设置：" + name + "（可以设置 " + names + "）", kMbExclamation, "提示");
    return kExitFailed;
  }
  const std::string keptName(spec->key);
  std::string keptValue;
  if (spec->kind == SettingKind::Item) {
    keptValue = "0";
    if (value != "none") {
      const std::string wanted = trimText(value);
      for (const StoredRow& r : f->opened.list.rows) {
        if (r.item.title == wanted) {
          keptValue = keptText(r.item.id);
          break;
        }
      }
      if (keptValue == "0") {
        out.messageBox("列表里没有这个宝贝：" + wanted, kMbExclamation, "提示");
        return kExitFailed;
      }
    }
  } else {
    const std::optional<long long> v = settingFromCli(spec->id, value);
    if (!v) {
      out.messageBox(std::string(spec->refusal), kMbExclamation, "提示");
      return kExitFailed;
    }
    keptValue = keptText(*v);
  }
  store.setSetting(keptName, keptValue);
  out.say(name + " = " + value);
  return 0;
}

}  // namespace quorvane
