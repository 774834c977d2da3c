#include "cli/cli_commands.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "alerts/alert_settings.h"
#include "cli/terminal_text.h"
#include "core/clock.h"
#include "core/plain_files.h"
#include "core/settings.h"
#include "core/shutdown.h"
#include "history/csv_export.h"
#include "history/store_journal.h"
#include "monitor/list_export.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_engine.h"
#include "monitor/monitor_settings.h"
#include "monitor/row_states.h"
#include "monitor/status_text.h"
#include "monitor/title_file.h"
#include "query/inclusion_check.h"
#include "query/search_site.h"
#include "query/text.h"

namespace quorvane {
namespace {

// Why a write to the history failed, for the user, ending in a full stop.
std::string notWrittenMessage(const SQLite::Exception& e) {
  switch (e.getErrorCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "收录记录文件正被另一个程序写着，等了一会儿也没有放开，没能写进去；请稍后再试。";
    case SQLITE_READONLY:
      return "收录记录文件是只读的（它的权限，或者磁盘只读），写不进去。";
    case SQLITE_FULL:
      return "磁盘已满，收录记录写不进去。";
    default:
      return std::string("收录记录写不进去：") + e.what() + "。";
  }
}

}  // namespace

int runCheck(TerminalOutput& out, const std::vector<std::string>& titles) {
  if (const std::optional<int> refused = parametersRefuse(out)) return *refused;
  bool anyNotIndexed = false;
  bool anyFailed = false;
  for (std::size_t i = 0; i < titles.size() && !shutdownRequested(); ++i) {
    if (i > 0 && !sleepUnlessShutdown(kSearchSpacing)) break;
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
      out.say(jsonLine(line));
    } else {
      std::string line = word + "\t" + (outcome.verdict == Verdict::Indexed ? outcome.countText : "") + "\t" + title;
      if (!why.empty()) line += "\t" + why;
      out.say(line);
    }
  }
  if (shutdownRequested()) return kExitFailed;
  return anyFailed ? kExitFailed : anyNotIndexed ? kExitSomeNotIndexed : kExitAllIndexed;
}

int runImport(TerminalOutput& out, const std::string& file) {
  int exitCode = kExitFailed;
  ListLoader loader;
  std::optional<Folder> f = openFolder(out, true, std::string(kCliName) + " import", exitCode, &loader);
  if (!f) return exitCode;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  const std::string path = (ec ? std::filesystem::path(file) : absolute).string();
  TitleFileRead read = readTitleFile(path);
  if (read.problem != TitleFileProblem::None) {
    out.messageBox(titleFileProblemMessage(read.problem, path), kProblemWarns, "提示");
    return kExitFailed;
  }
  HistoryStore& store = *f->opened.store;
  StoreJournal journal(store);
  ListRows rows;
  rows.restore(std::move(f->opened.list), &loader);
  rows.setJournal(&journal);
  const int count = static_cast<int>(read.titles.size());
  try {
    // The list and the folder it came from, in one transaction: both or neither.
    store.writeBatch([&] {
      rows.replace(std::move(read.titles), toEpochMs(clockNow()));
      store.setSetting(std::string(settingEntry(Setting::TitleFolder).key),
                       std::filesystem::path(path).parent_path().string());
    });
  } catch (const SQLite::Exception& e) {
    rows.setJournal(nullptr);
    out.messageBox(notWrittenMessage(e) + "列表没有改变。", kProblemWarns, "提示");
    return kExitFailed;
  }
  rows.setJournal(nullptr);
  out.say("已导入 " + std::to_string(count) + " 个宝贝全称。");
  if (read.overlongLeftOut > 0) {
    out.messageBox("另有 " + std::to_string(read.overlongLeftOut) + " 行超过 " +
                       std::to_string(kLongestTitleCharacters) + " 个字，不像宝贝全称，没有导入。",
                   0, "提示");
  }
  return 0;
}

int runList(TerminalOutput& out) {
  int exitCode = kExitFailed;
  ListLoader loader;
  std::optional<Folder> f = openFolder(out, false, std::string(kCliName) + " list", exitCode, &loader);
  if (!f) return exitCode;
  ListRows list;
  list.restore(std::move(f->opened.list), &loader);
  const CsvTable table = exportTable(list);
  const std::size_t columns = table.header.size();
  if (out.style() == OutputStyle::Json) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t at = 0; at + columns <= table.cells.size(); at += columns) {
      nlohmann::json row = nlohmann::json::object();
      for (std::size_t c = 0; c < columns; ++c) row[table.header[c]] = table.cells[at + c];
      rows.push_back(std::move(row));
    }
    out.say(jsonLine(rows));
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
  const RowCounts n = list.counts();
  out.say("共" + std::to_string(n.total) + "个宝贝：已收录 " + std::to_string(n.indexed) + " 个，未收录 " +
          std::to_string(n.notIndexed) + " 个，失败 " + std::to_string(n.failed) + " 个");
  return 0;
}

int runExport(TerminalOutput& out, const std::string& file) {
  int exitCode = kExitFailed;
  ListLoader loader;
  std::optional<Folder> f = openFolder(out, false, std::string(kCliName) + " export", exitCode, &loader);
  if (!f) return exitCode;
  ListRows list;
  list.restore(std::move(f->opened.list), &loader);
  // The shop's list is for the user alone, wherever it is written.
  if (!replaceFileWhole(file, csvDocument(exportTable(list)), 0600)) {
    out.messageBox("无法保存导出的文件：" + file, kProblemWarns, "提示");
    return kExitFailed;
  }
  out.say("已导出 " + std::to_string(list.count()) + " 个宝贝到 " + file);
  return 0;
}

int runHistory(TerminalOutput& out, const std::string& title) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, false, std::string(kCliName) + " history", exitCode);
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
    out.messageBox("收录记录里没有这个宝贝：" + wanted, kProblemWarns, "提示");
    return kExitFailed;
  }
  const ItemFigures& item = found->item;
  const std::vector<CheckRecord> checks = (f->reader ? f->reader->checksOf(item.id) : std::vector<CheckRecord>{});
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
    out.say(jsonLine(line));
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

int runSettings(TerminalOutput& out, const std::string& name, const std::string& value) {
  int exitCode = kExitFailed;
  std::optional<Folder> f = openFolder(out, !name.empty(), std::string(kCliName) + " settings", exitCode);
  if (!f) return exitCode;
  std::map<std::string, std::string>& kept = f->opened.list.settings;
  if (name.empty()) {
    const MonitorSettings s = monitorSettingsFrom(kept);
    std::string reference = "（没有）";
    for (const StoredRow& r : f->opened.list.rows) {
      if (s.referenceItem != 0 && r.item.id == s.referenceItem) reference = r.item.title;
    }
    if (out.style() == OutputStyle::Json) {
      out.say(jsonLine(nlohmann::json{{"interval", s.intervalMinutes},
                                      {"check_all", s.checkAll},
                                      {"monitoring", s.monitoring},
                                      {"reference", s.referenceItem != 0 ? reference : ""},
                                      {"kept", kept}}));
      return 0;
    }
    out.say("interval\t" + std::to_string(s.intervalMinutes) + "\t自动查询间隔（分钟）");
    out.say(std::string("check-all\t") + (s.checkAll ? "yes\t查询全部" : "no\t只查未收录"));
    out.say(std::string("monitoring\t") + (s.monitoring ? "yes" : "no") + "\t上次是否在监测（窗口程序启动时接着监测）");
    out.say("reference\t" + reference + "\t参照宝贝");
    for (const Setting k : {Setting::KeepChecksDays, Setting::HistorySizeMb}) {
      const SettingEntry& entry = settingEntry(k);
      out.say(std::string(entry.cliName) + "\t" + settingForCli(k, settingNumber(kept, k)) + "\t" +
              std::string(entry.help));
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
  const SettingEntry* entry = settingNamed(name);
  if (!entry || !entry->cliSets) {
    std::string names;
    for (const SettingEntry& k : kSettings) {
      if (k.cliSets) names += (names.empty() ? "" : "、") + std::string(k.cliName);
    }
    out.messageBox("不认识的设置：" + name + "（可以设置 " + names + "）", kProblemWarns, "提示");
    return kExitFailed;
  }
  const std::string keptName(entry->key);
  std::string keptValue;
  if (entry->kind == SettingKind::Item) {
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
        out.messageBox("列表里没有这个宝贝：" + wanted, kProblemWarns, "提示");
        return kExitFailed;
      }
    }
  } else {
    const std::optional<long long> v = settingFromCli(entry->id, value);
    if (!v) {
      out.messageBox(std::string(entry->refusal), kProblemWarns, "提示");
      return kExitFailed;
    }
    keptValue = keptText(*v);
  }
  try {
    store.setSetting(keptName, keptValue);
  } catch (const SQLite::Exception& e) {
    out.messageBox(notWrittenMessage(e) + "设置没有改变。", kProblemWarns, "提示");
    return kExitFailed;
  }
  out.say(name + " = " + value);
  return 0;
}

}  // namespace quorvane
