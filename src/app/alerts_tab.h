#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <string>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "alerts/alert_center.h"
#endif

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;
class QTimer;
class QWidget;

namespace quorvane {

class LayoutWindow;

// The tab 提醒设置: the alert channels of alerts.ini listed with their state,
// one edited at a time in the form below the list, the daily summary's time,
// and 发送测试消息 for the channel in the form. It also gives the alert center
// the list's figures now and then, for the daily summary. What it saves goes to alerts.ini and
// to the alert center at once. A stopped channel shows why, here and in the
// status bar.
class AlertsTab : public QObject {
  Q_OBJECT
 public:
  // problems: what was wrong in alerts.ini when it was read, shown once.
  AlertsTab(LayoutWindow& window, AlertCenter& center, std::filesystem::path settingsFile,
            const std::vector<std::string>& problems);

 private:
  void fillList();
  void showChannel(int index);
  Channel formChannel() const;
  void save();
  void removeChosen();
  void clearForm();
  void testChosen();
  void saveSummary();
  void refreshStates();
  void say(const std::string& text, bool problem);
  bool write(const AlertSettings& settings);

  AlertCenter& m_center;
  std::filesystem::path m_file;
  QPointer<LayoutWindow> m_window;
  QWidget* m_page = nullptr;
  QTableWidget* m_list = nullptr;
  QLineEdit* m_name = nullptr;
  QComboBox* m_type = nullptr;
  QLineEdit* m_url = nullptr;
  QLineEdit* m_secret = nullptr;
  QComboBox* m_format = nullptr;
  QLineEdit* m_server = nullptr;
  QSpinBox* m_port = nullptr;
  QComboBox* m_security = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_to = nullptr;
  QCheckBox* m_events[kEventKinds.size()] = {};
  QCheckBox* m_summaryOn = nullptr;
  QTimeEdit* m_summaryTime = nullptr;
  QPushButton* m_test = nullptr;
  QLabel* m_result = nullptr;
  QTimer* m_refresh = nullptr;
  std::string m_stoppedShown;  // what the status bar last said of stopped channels
};

}  // namespace quorvane
