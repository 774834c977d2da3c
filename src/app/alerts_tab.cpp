#include "app/alerts_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/layout_window.h"
#include "app/qt_text.h"
#include "app/tab_control.h"
#include "core/clock.h"
#include "core/outside_text.h"
#include "core/window_services.h"
#include "core/workers.h"

namespace quorvane {
namespace {

std::string listText(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::vector<std::string> listOf(const QString& text) {
  std::vector<std::string> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString t = part.trimmed();
    if (!t.isEmpty()) out.push_back(utf8(t));
  }
  return out;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clockNow().time_since_epoch()).count();
}

}  // namespace

AlertsTab::AlertsTab(LayoutWindow& window, AlertCenter& center)
    : QObject(&window), m_center(center), m_window(&window) {
  QWidget* tabPage = window.tabs()->addPage(QStringLiteral("提醒设置"));
  m_page = new QWidget(tabPage);
  m_page->setObjectName(QStringLiteral("alertsPage"));
  m_page->setGeometry(4, 22, 565, 455);
  auto* rows = new QVBoxLayout(m_page);
  rows->setContentsMargins(4, 4, 4, 4);
  rows->setSpacing(4);

  m_list = new QTableWidget(0, 3, m_page);
  m_list->setObjectName(QStringLiteral("alertChannels"));
  m_list->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("类型"), QStringLiteral("状态")});
  m_list->horizontalHeader()->setStretchLastSection(true);
  m_list->verticalHeader()->hide();
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setMaximumHeight(110);
  rows->addWidget(m_list);

  auto* form = new QGridLayout;
  form->setVerticalSpacing(2);
  const auto edit = [&](const char* name, bool secret = false) {
    auto* e = new QLineEdit(m_page);
    e->setObjectName(QString::fromLatin1(name));
    if (secret) e->setEchoMode(QLineEdit::Password);
    return e;
  };
  m_name = edit("alertName");
  m_type = new QComboBox(m_page);
  m_type->setObjectName(QStringLiteral("alertType"));
  for (const ChannelType t : kChannelTypes) m_type->addItem(qs(channelTypeLabel(t)));
  m_url = edit("alertUrl");
  m_url->setPlaceholderText(QStringLiteral("机器人或接收端给的 http(s) 地址"));
  m_secret = edit("alertSecret", true);
  m_secret->setPlaceholderText(QStringLiteral("钉钉、飞书的加签密钥（可不填）"));
  m_format = new QComboBox(m_page);
  m_format->setObjectName(QStringLiteral("alertFormat"));
  m_format->addItems({QStringLiteral("文本"), QStringLiteral("Markdown")});
  m_server = edit("alertServer");
  m_port = new QSpinBox(m_page);
  m_port->setObjectName(QStringLiteral("alertPort"));
  m_port->setRange(0, 65535);
  m_port->setSpecialValueText(QStringLiteral("默认"));
  m_security = new QComboBox(m_page);
  m_security->setObjectName(QStringLiteral("alertSecurity"));
  m_security->addItems({QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
  m_user = edit("alertUser");
  m_password = edit("alertPassword", true);
  m_to = edit("alertTo");
  m_to->setPlaceholderText(QStringLiteral("收件人，多个用逗号隔开"));

  const auto label = [&](const char* text) { return new QLabel(QString::fromUtf8(text), m_page); };
  form->addWidget(label("名称:"), 0, 0);
  form->addWidget(m_name, 0, 1);
  form->addWidget(label("类型:"), 0, 2);
  form->addWidget(m_type, 0, 3);
  form->addWidget(label("地址:"), 1, 0);
  form->addWidget(m_url, 1, 1, 1, 3);
  form->addWidget(label("密钥:"), 2, 0);
  form->addWidget(m_secret, 2, 1);
  form->addWidget(label("格式:"), 2, 2);
  form->addWidget(m_format, 2, 3);
  form->addWidget(label("邮件服务器:"), 3, 0);
  form->addWidget(m_server, 3, 1);
  auto* portAndSecurity = new QHBoxLayout;
  portAndSecurity->addWidget(m_port);
  portAndSecurity->addWidget(m_security);
  form->addWidget(label("端口:"), 3, 2);
  form->addLayout(portAndSecurity, 3, 3);
  form->addWidget(label("用户:"), 4, 0);
  form->addWidget(m_user, 4, 1);
  form->addWidget(label("密码:"), 4, 2);
  form->addWidget(m_password, 4, 3);
  form->addWidget(label("收件人:"), 5, 0);
  form->addWidget(m_to, 5, 1, 1, 3);
  rows->addLayout(form);

  auto* events = new QHBoxLayout;
  events->addWidget(label("提醒:"));
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
    m_events[i] = new QCheckBox(qs(eventKindWord(kEventKinds[i])), m_page);
    m_events[i]->setObjectName(QStringLiteral("alertEvent_") + QString::fromLatin1(eventKindName(kEventKinds[i])));
    m_events[i]->setChecked(true);
    events->addWidget(m_events[i]);
  }
  events->addStretch();
  rows->addLayout(events);

  auto* buttons = new QHBoxLayout;
  const auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), m_page);
    b->setObjectName(QString::fromLatin1(name));
    buttons->addWidget(b);
    return b;
  };
  QPushButton* fresh = button("alertNew", "新建");
  QPushButton* saveButton = button("alertSave", "保存渠道");
  QPushButton* removeButton = button("alertRemove", "删除渠道");
  m_test = button("alertTest", "发送测试消息");
  buttons->addStretch();
  rows->addLayout(buttons);

  auto* summary = new QHBoxLayout;
  m_summaryOn = new QCheckBox(qs(std::string(eventKindWord(EventKind::Summary)) + "，时间:"), m_page);
  m_summaryOn->setObjectName(QStringLiteral("alertSummaryOn"));
  m_summaryTime = new QTimeEdit(m_page);
  m_summaryTime->setObjectName(QStringLiteral("alertSummaryTime"));
  m_summaryTime->setDisplayFormat(QStringLiteral("HH:mm"));
  summary->addWidget(m_summaryOn);
  summary->addWidget(m_summaryTime);
  summary->addStretch();
  rows->addLayout(summary);

  m_result = new QLabel(m_page);
  m_result->setObjectName(QStringLiteral("alertResult"));
  m_result->setWordWrap(true);
  m_result->setTextFormat(Qt::PlainText);
  rows->addWidget(m_result);
  m_trouble = new QLabel(m_page);
  m_trouble->setObjectName(QStringLiteral("alertTrouble"));
  m_trouble->setWordWrap(true);
  m_trouble->setTextFormat(Qt::PlainText);
  m_trouble->setStyleSheet(QStringLiteral("color: #b00000;"));
  rows->addWidget(m_trouble);
  rows->addStretch();

  const AlertSettings s = m_center.settings();
  m_summaryOn->setChecked(s.summaryMinute.has_value());
  const int minute = s.summaryMinute.value_or(21 * 60);
  m_summaryTime->setTime(QTime(minute / 60, minute % 60));

  connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row) { showChannel(row); });
  connect(fresh, &QPushButton::clicked, this, [this] { clearForm(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  connect(removeButton, &QPushButton::clicked, this, [this] { removeChosen(); });
  connect(m_test, &QPushButton::clicked, this, [this] { testChosen(); });
  connect(m_summaryOn, &QCheckBox::toggled, this, [this] { saveSummary(); });
  connect(m_summaryTime, &QTimeEdit::editingFinished, this, [this] { saveSummary(); });

  m_refresh = new QTimer(this);
  connect(m_refresh, &QTimer::timeout, this, [this] { refreshStates(); });
  m_refresh->start(1000);
  fillList();
  sayProblems();
}

void AlertsTab::sayProblems() {
  std::string all;
  for (const std::string& p : m_center.settingsProblems()) all += (all.empty() ? "" : "\n") + p;
  if (!all.empty()) say(all, true);
}

void AlertsTab::fillList() {
  m_shownVersion = m_center.settingsVersion();
  const std::vector<Channel> channels = m_center.settings().channels;
  const QSignalBlocker block(m_list);
  m_list->setRowCount(static_cast<int>(channels.size()));
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const int r = static_cast<int>(i);
    m_list->setItem(r, 0, new QTableWidgetItem(qs(channels[i].name)));
    m_list->setItem(r, 1, new QTableWidgetItem(qs(channelTypeLabel(channels[i].type))));
    m_list->setItem(r, 2, new QTableWidgetItem(QStringLiteral("正常")));
  }
  refreshStates();
}

void AlertsTab::refreshStates() {
  // alerts.ini changed by hand: the list shows what the center now uses.
  if (m_center.settingsVersion() != m_shownVersion) {
    const int chosen = m_list->currentRow();
    fillList();
    if (chosen >= 0 && chosen < m_list->rowCount()) {
      const QSignalBlocker block(m_list);
      m_list->setCurrentCell(chosen, 0);
    }
    const AlertSettings s = m_center.settings();
    const QSignalBlocker blockOn(m_summaryOn);
    m_summaryOn->setChecked(s.summaryMinute.has_value());
    if (s.summaryMinute) m_summaryTime->setTime(QTime(*s.summaryMinute / 60, *s.summaryMinute % 60));
    sayProblems();
  }
  const std::string trouble = outboxTroubleText(m_center.outboxTrouble());
  if (trouble != m_troubleShown) {
    m_troubleShown = trouble;
    m_trouble->setText(qs(trouble));
  }
  const std::vector<ChannelStatus> statuses = m_center.statuses();
  std::string stopped;
  for (int r = 0; r < m_list->rowCount(); ++r) {
    const std::string name = utf8(m_list->item(r, 0)->text());
    const auto s =
        std::find_if(statuses.begin(), statuses.end(), [&](const ChannelStatus& c) { return c.name == name; });
    std::string state = "正常";
    if (s != statuses.end()) {
      if (s->stopped) {
        state = "已停止：" + *s->stopped;
        stopped += (stopped.empty() ? "" : "；") + isolated(name) + " " + *s->stopped;
      } else if (s->waiting > 0) {
        state = "待发 " + std::to_string(s->waiting) + " 条" + (s->last.empty() ? "" : "：" + s->last);
      } else if (!s->last.empty()) {
        state = s->last;
      }
    }
    if (QTableWidgetItem* item = m_list->item(r, 2); item && item->text() != qs(state)) {
      item->setText(qs(state));
      item->setToolTip(qs(state));
    }
  }
  // Told once each time the set of stopped channels changes.
  if (stopped != m_stoppedShown) {
    m_stoppedShown = stopped;
    if (!stopped.empty()) services().setPaneText(kMessagePane, " 提醒渠道已停止：" + stopped);
  }
}

void AlertsTab::showChannel(int index) {
  const std::vector<Channel> channels = m_center.settings().channels;
  if (index < 0 || index >= static_cast<int>(channels.size())) return;
  const Channel& c = channels[static_cast<std::size_t>(index)];
  m_name->setText(qs(c.name));
  m_type->setCurrentIndex(static_cast<int>(c.type));
  m_url->setText(qs(c.url));
  m_secret->setText(qs(c.secret));
  m_format->setCurrentIndex(c.markdown ? 1 : 0);
  m_server->setText(qs(c.server));
  m_port->setValue(c.port);
  m_security->setCurrentIndex(c.implicitTls ? 1 : 0);
  m_user->setText(qs(c.user));
  m_password->setText(qs(c.password));
  m_to->setText(qs(listText(c.to)));
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) m_events[i]->setChecked(c.wants(kEventKinds[i]));
}

void AlertsTab::clearForm() {
  m_list->clearSelection();
  m_list->setCurrentCell(-1, -1);
  for (QLineEdit* e : {m_name, m_url, m_secret, m_server, m_user, m_password, m_to}) e->clear();
  m_port->setValue(0);
  for (QCheckBox* b : m_events) b->setChecked(true);
  m_result->clear();
}

Channel AlertsTab::formChannel() const {
  Channel c;
  c.name = utf8(m_name->text().trimmed());
  c.type = kChannelTypes[static_cast<std::size_t>(std::max(0, m_type->currentIndex()))];
  c.url = utf8(m_url->text().trimmed());
  c.secret = utf8(m_secret->text().trimmed());
  c.markdown = c.type == ChannelType::WeCom && m_format->currentIndex() == 1;
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) c.setWants(kEventKinds[i], m_events[i]->isChecked());
  if (c.type == ChannelType::Email) {
    c.url.clear();
    c.secret.clear();
    c.server = utf8(m_server->text().trimmed());
    c.port = m_port->value();
    c.implicitTls = m_security->currentIndex() == 1;
    c.user = utf8(m_user->text().trimmed());
    c.password = utf8(m_password->text());
    c.to = listOf(m_to->text());
  } else if (c.type != ChannelType::DingTalk && c.type != ChannelType::Feishu) {
    c.secret.clear();
  }
  return c;
}

bool AlertsTab::write(const AlertSettings& settings, const std::string& saved) {
  if (!m_center.saveSettings(settings, saved)) {
    say("提醒设置没能写进 " + isolated(alertsIniPath().string()) + "，请检查这个文件夹能否写入", true);
    return false;
  }
  m_shownVersion = m_center.settingsVersion();
  return true;
}

void AlertsTab::save() {
  const Channel c = formChannel();
  if (!validChannelName(c.name)) return say("请填写渠道名称（不能含方括号）", true);
  if (const std::optional<std::string> problem = channelProblem(c)) return say(*problem + "，没有保存", true);
  AlertSettings s = m_center.settings();
  const int chosen = m_list->currentRow();
  const auto same = std::find_if(s.channels.begin(), s.channels.end(),
                                 [&](const Channel& o) { return sameChannelName(o.name, c.name); });
  if (same != s.channels.end() && std::distance(s.channels.begin(), same) != chosen)
    return say("已经有叫这个名字的渠道了（只差大小写也算同名），换一个名字吧", true);
  int row = chosen;
  if (chosen >= 0 && chosen < static_cast<int>(s.channels.size())) {
    s.channels[static_cast<std::size_t>(chosen)] = c;
  } else {
    s.channels.push_back(c);
    row = static_cast<int>(s.channels.size()) - 1;
  }
  if (!write(s, c.name)) return;
  fillList();
  {
    const QSignalBlocker block(m_list);
    m_list->setCurrentCell(row, 0);
  }
  say("渠道 " + isolated(c.name) + " 已保存", false);
}

void AlertsTab::removeChosen() {
  AlertSettings s = m_center.settings();
  const int chosen = m_list->currentRow();
  if (chosen < 0 || chosen >= static_cast<int>(s.channels.size())) return say("请先在列表里选中一个渠道", true);
  const std::string name = s.channels[static_cast<std::size_t>(chosen)].name;
  s.channels.erase(s.channels.begin() + chosen);
  if (!write(s)) return;
  fillList();
  clearForm();
  say("渠道 " + isolated(name) + " 已删除", false);
}

void AlertsTab::saveSummary() {
  AlertSettings s = m_center.settings();
  const QTime t = m_summaryTime->time();
  s.summaryMinute = m_summaryOn->isChecked() ? std::optional<int>(t.hour() * 60 + t.minute()) : std::nullopt;
  if (s == m_center.settings()) return;
  const std::string word = eventKindWord(EventKind::Summary);
  if (write(s))
    say(s.summaryMinute ? word + "将在 " + clockTimeText(*s.summaryMinute) + " 发出" : word + "已关闭", false);
}

void AlertsTab::testChosen() {
  // What the form shows, saved or not: a channel can be tried before it is kept.
  const Channel c = formChannel();
  if (const std::optional<std::string> problem = channelProblem(c)) return say(*problem, true);
  m_test->setEnabled(false);
  say("正在发送测试消息...", false);
  QPointer<AlertsTab> self(this);
  const bool started = startWorker([self, c] {
    const SendResult r = sendTestMessage(c, nowMs());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, r, name = c.name] {
          if (!self) return;
          self->m_test->setEnabled(true);
          if (r.verdict == SendVerdict::Sent) {
            self->say("测试消息已送到 " + isolated(name) + "，请到那边看看", false);
          } else {
            self->say("测试消息没有送到：" + r.explanation, true);
          }
        },
        Qt::QueuedConnection);
  });
  if (!started) m_test->setEnabled(true);
}

void AlertsTab::say(const std::string& text, bool problem) {
  m_result->setStyleSheet(problem ? QStringLiteral("color: #b00000;") : QString());
  m_result->setText(qs(text));
}

}  // namespace quorvane
