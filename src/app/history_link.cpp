#include "app/history_link.h"

#include "app/history_dialog.h"
#include "app/layout_window.h"
#include "app/main_window.h"
#include "core/clock.h"
#include "core/outside_text.h"
#include "core/window_services.h"
#include "monitor/list_rows.h"
#include "monitor/monitor_settings.h"
#include "query/wait.h"

namespace quorvane {
namespace {
HistoryLink* g_link = nullptr;  // window thread only
constexpr const char* kSettingDropAlerts = "drop_alerts";
constexpr const char* kUnsavedPane = " 收录记录未保存";
constexpr std::chrono::minutes kRetryEvery{1};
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
  // A last try: the list as shown is kept if the file takes writes again.
  if (m_writer && m_writer->failed() && !m_writer->damaged()) {
    m_writer->retry();
    m_writer->rewriteList(listRows().snapshot());
  }
  if (m_writer && listRows().journal() == m_writer.get()) listRows().setJournal(nullptr);
  m_writer.reset();
}

void HistoryLink::startOpening(const std::filesystem::path& folder) {
  m_opened = std::make_unique<OpenedHistory>();
  // A plain thread, joined before the result is read (std::async would tie the
  // program to the dynamic loader for its thread-local once-flags).
  m_opening = std::thread([folder, opened = m_opened.get()] { *opened = openHistory(folder, clockNow()); });
}

void HistoryLink::open(const std::filesystem::path& folder) {
  if (!m_opening.joinable()) startOpening(folder);
  m_opening.join();
  OpenedHistory opened = std::move(*m_opened);
  m_opened.reset();
  const std::string message = historyOpeningMessage(opened);
  if (opened.outcome == HistoryOpening::Unavailable) {
    m_notice = message;
  } else if (!message.empty()) {
    // Once the window shows, so that the message stands over it.
    QTimer::singleShot(0, this, [message] { services().messageBox(message, kMbExclamation, "提示"); });
  }
  const auto dropAlerts = opened.list.settings.find(kSettingDropAlerts);
  m_dropAlerts = dropAlerts == opened.list.settings.end() || dropAlerts->second != "0";
  const MonitorSettings settings = monitorSettingsFrom(opened.list.settings);
  listRows().restore(std::move(opened.list));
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
  if (m_writer->damaged()) {
    if (m_damageTold) return;
    m_damageTold = true;
    s.setPaneText(kMessagePane, " 收录记录文件已损坏，本次运行不再保存记录；下次启动时会把它改名保存并重新开始记录");
    return;
  }
  if (m_writer->failed()) {
    m_failing = true;
    // In a pane of its own, so the monitoring's lines do not cover it.
    if (s.paneText(kStatePane) != kUnsavedPane) s.setPaneText(kStatePane, kUnsavedPane);
    if (!m_failureBoxShown) {
      m_failureBoxShown = true;
      const std::string text =
          "收录记录保存失败：" + isolated(m_writer->failure()) +
          "\r\n宝贝列表和查询结果暂时没有保存。程序每分钟重试一次，能写入时会把当前的列表完整保存。"
          "\r\n请检查磁盘空间和数据文件夹的权限：" +
          isolated(m_writer->file().parent_path().string());
      s.post([text] { services().messageBox(text, kMbExclamation, "提示"); });
    }
    const auto now = clockNow();
    if (!m_lastRetry || now - *m_lastRetry >= kRetryEvery) {
      m_lastRetry = now;
      m_writer->retry();
    }
    return;
  }
  if (m_writer->takeRecovered()) m_writer->rewriteList(listRows().snapshot());
  if (m_failing) {
    m_failing = false;
    m_lastRetry.reset();
    s.setPaneText(kStatePane, " 运行正常");
  }
}

void HistoryLink::setDropAlertsOn(bool on) {
  if (on == m_dropAlerts) return;
  m_dropAlerts = on;
  if (m_writer) m_writer->settingChanged(kSettingDropAlerts, on ? "1" : "0");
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
  history.kept = m_writer && !m_writer->failed();
  if (m_writer) history.checks = m_writer->checksOf(row->item.id);
  showHistoryDialog(mainWindow(), history);
}

void HistoryLink::noticeInStatusBar() {
  if (m_notice.empty()) return;
  services().setPaneText(kMessagePane, m_notice);
  m_notice.clear();
}

}  // namespace quorvane
