#include "app/history_link.h"

#include "app/history_dialog.h"
#include "app/layout_window.h"
#include "app/main_window.h"
#include "app/trend_dialog.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "core/outside_text.h"
#include "core/settings.h"
#include "core/window_services.h"
#include "history/history_backup.h"
#include "history/history_upkeep.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_commands.h"
#include "monitor/monitor_settings.h"
#include "query/wait.h"

namespace quorvane {
namespace {
HistoryLink* g_link = nullptr;  // window thread only
constexpr const char* kUnsavedPane = " 收录记录未保存";
}  // namespace

HistoryLink* historyLink() { return g_link; }

void installHistoryLink(HistoryLink* link) { g_link = link; }

HistoryLink::HistoryLink(QObject* parent) : QObject(parent) {
  m_writerWatch.setInterval(1000);
  connect(&m_writerWatch, &QTimer::timeout, this, &HistoryLink::watchWriter);
}

HistoryLink::~HistoryLink() { close(); }

void HistoryLink::close() {
  if (m_opening.joinable()) m_opening.join();
  m_writerWatch.stop();
  // Writes it had to let go: the list as shown is written, at the last try at the end.
  if (m_writer && !m_writer->damaged() && (m_writer->takeListWanted() || m_writer->trouble().letGo)) {
    m_writer->rewriteList(listRows().snapshot());
  }
  if (m_writer && listRows().journal() == m_writer.get()) listRows().setJournal(nullptr);
  m_writer.reset();
}

void HistoryLink::startOpening(const std::filesystem::path& folder) {
  m_opened = std::make_unique<OpenedHistory>();
  m_loader = std::make_unique<ListLoader>();
  // A plain thread, joined before the result is read (std::async would tie the
  // program to the dynamic loader for its thread-local once-flags).
  m_opening = std::thread([folder, opened = m_opened.get(), loader = m_loader.get()] {
    *opened = openHistory(folder, clockNow(), loader);
  });
}

void HistoryLink::open(const std::filesystem::path& folder) {
  if (!m_opening.joinable()) startOpening(folder);
  m_opening.join();
  m_folder = folder;
  OpenedHistory opened = std::move(*m_opened);
  m_opened.reset();
  adopt(std::move(opened), m_loader.get());
  m_loader.reset();
}

void HistoryLink::adopt(OpenedHistory opened, ListLoader* loaded) {
  const std::string message = historyOpeningMessage(opened);
  if (opened.outcome == HistoryOpening::Unavailable) {
    m_notice = message;
  } else if (!message.empty()) {
    // Once the window shows, so that the message stands over it.
    QTimer::singleShot(0, this, [message] { services().messageBox(message, kMbExclamation, "提示"); });
  }
  m_dropAlerts = settingNumber(opened.list.settings, Setting::DropAlerts) != 0;
  m_keepDays = static_cast<int>(settingNumber(opened.list.settings, Setting::KeepChecksDays));
  m_budgetMb = settingNumber(opened.list.settings, Setting::HistorySizeMb);
  const MonitorSettings settings = monitorSettingsFrom(opened.list.settings);
  listRows().restore(std::move(opened.list), loaded);
  applyMonitorSettings(settings);
  m_failureBoxShown = opened.readOnly;  // the opening's message said why
  if (opened.store) {
    m_writer = std::make_unique<HistoryWriter>(std::move(opened.store));
    listRows().setJournal(m_writer.get());
    m_writerWatch.start();
  }
}

void HistoryLink::watchWriter() {
  if (!m_writer) return;
  WindowServices& s = services();
  // A file of an earlier version or a restored backup is taken in by the writer: how far it is.
  const AdoptionProgress tidying = m_writer->adoptionProgress();
  const HistoryTrouble trouble = m_writer->trouble();
  if (tidying.active && !trouble.failing) {
    const long long share = tidying.total > 0 ? std::min<long long>(99, tidying.done * 100 / tidying.total) : 0;
    s.setPaneText(kMessagePane, " 正在整理收录记录（升级到新的保存方式）：" + std::to_string(share) + "%");
    m_tidyingShown = true;
  } else if (m_tidyingShown && !tidying.active) {
    m_tidyingShown = false;
    s.setPaneText(kMessagePane, " 收录记录整理完毕");
  }
  if (trouble.damaged) {
    if (m_damageTold) return;
    m_damageTold = true;
    s.setPaneText(kMessagePane, " 收录记录文件已损坏，本次运行不再保存记录；下次启动时会把它改名保存并重新开始记录");
    return;
  }
  if (trouble.failing) {
    m_failing = true;
    // In a pane of its own, so the monitoring's lines do not cover it.
    if (s.paneText(kStatePane) != kUnsavedPane) s.setPaneText(kStatePane, kUnsavedPane);
    if (!m_failureBoxShown) {
      m_failureBoxShown = true;
      const std::string text = "收录记录保存失败：" + isolated(trouble.why) +
                               "\r\n宝贝列表和查询结果暂时没有保存。程序会自动重试，能写入时会把没保存的内容补上。"
                               "\r\n请检查磁盘空间、数据文件夹的权限，以及是否有别的程序占用了收录记录文件：" +
                               isolated(m_writer->file().parent_path().string());
      s.post([text] { services().messageBox(text, kMbExclamation, "提示"); });
    }
    return;
  }
  if (m_writer->takeListWanted()) m_writer->rewriteList(listRows().snapshot());
  if (m_failing) {
    m_failing = false;
    s.setPaneText(kStatePane, " 运行正常");
  }
}

void HistoryLink::setDropAlertsOn(bool on) {
  if (on == m_dropAlerts) return;
  m_dropAlerts = on;
  if (m_writer) m_writer->settingChanged(std::string(settingEntry(Setting::DropAlerts).key), on ? "1" : "0");
}

void HistoryLink::showItemHistory() {
  const ItemRow* row = listRows().row(services().listSelectedRow());
  if (!row) {
    showHint("请先在列表中选中一个宝贝");
    return;
  }
  ItemHistory history;
  history.item = row->item;
  history.now = toEpochMs(clockNow());
  history.kept = m_writer && !m_writer->trouble().failing;
  if (m_writer) history.timeline = m_writer->timelineOf(row->item.id);
  showHistoryDialog(mainWindow(), history);
}

void HistoryLink::setKeepChecksDays(int days) {
  if (days == m_keepDays) return;
  m_keepDays = days;
  keepSetting(Setting::KeepChecksDays, keptText(days));
}

void HistoryLink::setSizeBudgetMb(long long megabytes) {
  if (megabytes == m_budgetMb || !settingAllows(Setting::HistorySizeMb, megabytes)) return;
  m_budgetMb = megabytes;
  if (m_writer) m_writer->settingChanged(std::string(settingEntry(Setting::HistorySizeMb).key), keptText(megabytes));
}

std::int64_t HistoryLink::diskBytes() const { return m_writer ? historyDiskBytes(m_writer->file()) : 0; }

void HistoryLink::showSizeBudget() {
  showHistorySizeDialog(mainWindow(), {m_budgetMb, diskBytes()}, [](long long megabytes) {
    if (HistoryLink* link = historyLink()) link->setSizeBudgetMb(megabytes);
  });
}

void HistoryLink::backUp() {
  WindowServices& s = services();
  if (!m_writer) {
    s.messageBox("本次运行没有保存收录记录，无法备份。", kMbExclamation, "提示");
    return;
  }
  // Until then the file holds only part of the history: a copy of it would be part of one.
  if (m_writer->adoptionProgress().active) {
    s.messageBox("收录记录正在整理（升级到新的保存方式），整理完毕后才能备份，请稍后再试。", kMbInformation, "提示");
    return;
  }
  const std::optional<std::string> path =
      s.chooseBackupFile("收录记录备份-" + formatLocalTime(clockNow(), "yyyyMMdd-HHmm") + ".db", true);
  if (!path) return;
  // Read on a connection of its own: the writer goes on meanwhile.
  std::function<std::string()> copy = [from = m_writer->file(), to = *path] { return backupHistory(from, to); };
  const std::optional<std::string> why = runPumping(std::move(copy));
  if (!why) return;  // the program is ending
  if (!why->empty()) {
    s.messageBox("备份失败：" + isolated(*why) + "\r\n" + isolated(*path), kMbExclamation, "提示");
    return;
  }
  showHint("收录记录已备份");
}

void HistoryLink::restore() {
  WindowServices& s = services();
  if (!m_writer) {
    s.messageBox("本次运行没有保存收录记录，无法恢复。", kMbExclamation, "提示");
    return;
  }
  const std::optional<std::string> path = s.chooseBackupFile("", false);
  if (!path) return;
  std::function<BackupCheck()> check = [from = *path] { return checkBackup(from); };
  const std::optional<BackupCheck> checked = runPumping(std::move(check));
  if (!checked) return;
  if (checked->verdict != BackupVerdict::Good) {
    s.messageBox(backupRefusal(*checked) + "\r\n" + isolated(*path), kMbExclamation, "提示");
    return;
  }
  const bool wasMonitoring = monitorFigures().MonitorState == kRunning;
  if (wasMonitoring) Monitor_Stop();
  const std::filesystem::path file = m_writer->file();
  m_writerWatch.stop();
  listRows().setJournal(nullptr);
  m_writer.reset();  // everything queued is written first
  // The history as it was stays beside the file, whatever happens next.
  const std::filesystem::path aside = file.parent_path() / (file.filename().string() + ".before-restore-" +
                                                            formatLocalTime(clockNow(), "yyyyMMdd-HHmmss"));
  std::function<std::string()> put = [file, aside, from = *path] {
    std::string why = backupHistory(file, aside);
    if (!why.empty()) return why;
    return restoreHistory(from, file, clockNow());
  };
  const std::optional<std::string> why = runPumping(std::move(put));
  // Opened again: the restored file, or the one as it was when the restore failed.
  ListLoader loader;
  adopt(openHistory(m_folder, clockNow(), &loader), &loader);
  if (!why) return;
  std::string text = why->empty() ? "已从备份恢复收录记录，列表中有 " + std::to_string(listRows().count()) + " 个宝贝。"
                                  : "恢复失败：" + isolated(*why) + "\r\n当前的收录记录没有改动。";
  if (why->empty()) text += "\r\n恢复前的收录记录已另存为：" + isolated(aside.string());
  if (wasMonitoring) text += "\r\n自动监测已停止，需要时请重新开始。";
  s.messageBox(text, kMbExclamation, "提示");
}

void HistoryLink::showTrend() {
  const DayNumber today = localDay(toEpochMs(clockNow()));
  std::vector<ListDay> days;
  if (m_writer) days = m_writer->listDays(today - 2 * 366);
  showTrendDialog(mainWindow(), std::move(days), today);
}

std::vector<ListDay> HistoryLink::listDays(DayNumber from) {
  return m_writer ? m_writer->listDays(from) : std::vector<ListDay>{};
}

void HistoryLink::noticeInStatusBar() {
  if (m_notice.empty()) return;
  services().setPaneText(kMessagePane, m_notice);
  m_notice.clear();
}

}  // namespace quorvane
