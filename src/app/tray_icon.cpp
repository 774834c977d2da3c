#include "app/tray_icon.h"

#include "core/dialog_seams.h"

namespace quorvane {

TrayIcon::TrayIcon(const QIcon& icon, const QString& tip, QObject* parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(icon, this)) {
  QString lines = tip;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  m_icon->setToolTip(lines);
  // Queued: what follows a press may pump events or end the window (and this
  // icon with it), which must not happen inside the icon's own mouse handler.
  connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated, Qt::QueuedConnection);
  connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::balloonClicked, Qt::QueuedConnection);
  m_icon->show();
}

bool TrayIcon::isShown() const {
  if (dialogSeams().trayHost) return dialogSeams().trayHost();
  return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::showBalloon(const QString& title, const QString& text, int kind) {
  if (!isShown()) return false;
  const QSystemTrayIcon::MessageIcon icons[] = {QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
                                                QSystemTrayIcon::Warning, QSystemTrayIcon::Critical};
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int icon = kind >= 0 && kind <= 3 ? kind : 0;
  m_icon->showMessage(title, body, icons[icon]);
  emit balloonShown(title, text, icon);
  return true;
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      emit leftPressed();
      break;
    case QSystemTrayIcon::DoubleClick:
      emit doubleClicked();
      break;
    case QSystemTrayIcon::Context:
      emit rightPressed();
      break;
    default:
      break;
  }
}

}  // namespace quorvane
