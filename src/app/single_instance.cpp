#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

namespace quorvane {
namespace {

constexpr const char* kLockName = "quorvane.lock";
constexpr const char* kSocketName = "quorvane.sock";
const QByteArray kComeForward = "come-forward\n";
const QByteArray kComing = "ok\n";
// The first program may still be starting: its socket comes a moment after its lock.
constexpr int kAskForMs = 5000;

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& folder, QObject* parent) : QObject(parent) {
  const QString dir = QString::fromStdString(folder.string());
  if (!QDir().mkpath(dir)) return;
  m_lock = std::make_unique<QLockFile>(dir + "/" + kLockName);
  // Held for as long as the program runs: never stale by age, only when its process is gone.
  m_lock->setStaleLockTime(0);
  const QString socketPath = dir + "/" + kSocketName;
  if (m_lock->tryLock(0)) {
    listen(socketPath);
    m_claim = Claim::First;
    return;
  }
  if (m_lock->error() != QLockFile::LockFailedError) {
    m_lock.reset();
    return;  // NoFolder
  }
  m_lock.reset();
  m_claim = askTheFirst(socketPath) ? Claim::HandedOver : Claim::NoAnswer;
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

void SingleInstance::listen(const QString& socketPath) {
  // A socket left by a killed program would refuse the name.
  QLocalServer::removeServer(socketPath);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // Only one short line is ever asked; anything longer is not ours.
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > kComeForward.size()) peer->abort();
          return;
        }
        if (peer->readLine() == kComeForward) {
          peer->write(kComing);
          peer->flush();
          emit comeForwardAsked();
        }
        peer->disconnectFromServer();
      });
    }
  });
  m_server->listen(socketPath);
}

bool SingleInstance::askTheFirst(const QString& socketPath) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kAskForMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(500)) {
      socket.write(kComeForward);
      socket.waitForBytesWritten(1000);
      while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
      }
      if (socket.canReadLine() && socket.readLine() == kComing) return true;
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace quorvane
