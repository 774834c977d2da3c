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
// and 发送测试消息 for the channel in the form. What it saves goes through the
// alert center to alerts.ini and into use at once; saving a stopped channel
// starts it again. An alerts.ini changed by hand shows here as the center
// reads it. A stopped channel shows why, here and in the status bar; alerts
// that cannot be stored show here while that lasts.
class AlertsTab : public QObject {
  Q_OBJECT
 public:
  AlertsTab(LayoutWindow& window, AlertCenter& center);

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
  void sayProblems();
  bool write(const AlertSettings& settings, const std::string& saved = {});

  AlertCenter& m_center;
  std::uint64_t m_shownVersion = 0;  // the settings the list shows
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
  QLabel* m_trouble = nullptr;
  QTimer* m_refresh = nullptr;
  std::string m_stoppedShown;  // what the status bar last said of stopped channels
  std::string m_troubleShown;
};

}  // namespace quorvane
