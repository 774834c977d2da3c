// A desktop's notification side on the session bus DBUS_SESSION_BUS_ADDRESS
// names, for tests: org.freedesktop.Notifications with the capabilities given
// (comma-separated), and an org.kde.StatusNotifierWatcher with a tray host, so
// Qt shows its tray icon and balloons through D-Bus. Prints "ready" once both
// names are held, then one line per notification: "notify\t<summary>\t<body>"
// with tabs, line breaks and backslashes escaped as \t, \n and \\.
//   notification_server body,body-markup,body-hyperlinks,body-images,actions
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

QByteArray escaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == '\\') {
      out += QStringLiteral("\\\\");
    } else if (c == '\t') {
      out += QStringLiteral("\\t");
    } else if (c == '\n') {
      out += QStringLiteral("\\n");
    } else {
      out += c;
    }
  }
  return out.toUtf8();
}

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  explicit Notifications(QStringList capabilities) : m_capabilities(std::move(capabilities)) {}

 public slots:
  QStringList GetCapabilities() { return m_capabilities; }
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    std::printf("notify\t%s\t%s\n", escaped(summary).constData(), escaped(body).constData());
    std::fflush(stdout);
    return ++m_lastId;
  }
  void CloseNotification(uint id) {}
  QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = QStringLiteral("quorvane-tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("notification_server");
  }

 private:
  QStringList m_capabilities;
  uint m_lastId = 0;
};

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return m_items; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { m_items << service; }
  void RegisterStatusNotifierHost(const QString& service) {}

 private:
  QStringList m_items;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList capabilities = argc > 1 ? QString::fromUtf8(argv[1]).split(',') : QStringList{"body"};
  QDBusConnection bus = QDBusConnection::sessionBus();
  Notifications notifications(capabilities);
  Watcher watcher;
  const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, exported) ||
      !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, exported) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "notification_server: %s\n", bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "notification_server.moc"
