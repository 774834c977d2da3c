#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <string_view>

namespace quorvane {

class QtWindowServices;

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
  // Test seam: behave as if a tray host held the icon.
  void setShownForTesting(bool shown) { m_shownForTesting = shown; }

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
  bool m_shownForTesting = false;
};

// Puts the main window's icon into the tray with the tip, wires the balloon
// into the services and hands the mouse events to onMouse. A window without an
// icon gets no tray icon. The icon goes with the window.
void Tray_Install(QtWindowServices& services, std::string_view tip, void (*onMouse)(int));

}  // namespace quorvane
