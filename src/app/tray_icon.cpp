#include "app/tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>

#include "core/dialog_seams.h"

namespace quorvane {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
constexpr int kBusTimeoutMs = 1000;

// Qt shows the icon and its balloons through D-Bus (a StatusNotifierItem, and
// org.freedesktop.Notifications) on a desktop platform when a watcher with a
// tray host is on the session bus; otherwise in an X11 tray with a balloon of
// its own, as plain text. Other platforms (offscreen) never reach the bus.
bool trayThroughDBus() {
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService, bus);
  watcher.setTimeout(kBusTimeoutMs);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// A notification server that reads markup in the body would run tags in a
// title (bold, links, images); Qt hands the body over as it is.
bool notificationsReadMarkup() {
  QDBusInterface server(kNotificationsService, QStringLiteral("/org/freedesktop/Notifications"), kNotificationsService,
                        QDBusConnection::sessionBus());
  server.setTimeout(kBusTimeoutMs);
  const QDBusReply<QStringList> capabilities = server.call(QStringLiteral("GetCapabilities"));
  // A server that does not answer is taken to read markup: escaped text is still readable.
  return !capabilities.isValid() || capabilities.value().contains(QStringLiteral("body-markup"));
}

}  // namespace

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
  m_throughDBus = trayThroughDBus();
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
  // Outside text (a title) stays text wherever the balloon is shown.
  if (m_throughDBus && notificationsReadMarkup()) body = body.toHtmlEscaped();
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
