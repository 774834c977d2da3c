#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <string_view>

namespace quorvane {

// The tray icon: shows the window's icon with its tip and balloons and tells
// what the mouse did; the window layer decides what follows. QSystemTrayIcon
// docks again by itself when the tray host comes back.
class TrayIcon : public QObject {
  Q_OBJECT
 public:
  TrayIcon(const QIcon& icon, const QString& tip, QObject* parent);

  // True while the icon sits in a tray (false without a tray host).
  bool isShown() const;
  // Shows a balloon; kind 0 none, 1 information, 2 warning, 3 error.
  bool showBalloon(const QString& title, const QString& text, int kind);
  QSystemTrayIcon* systemTrayIcon() const { return m_icon; }

 signals:
  void leftPressed();
  void doubleClicked();
  void rightPressed();
  void balloonShown(const QString& title, const QString& text, int kind);
  void balloonClicked();

 private:
  void onActivated(QSystemTrayIcon::ActivationReason reason);
  QSystemTrayIcon* m_icon;
  bool m_throughDBus = false;  // the icon and its balloons go through the session bus
};

}  // namespace quorvane
