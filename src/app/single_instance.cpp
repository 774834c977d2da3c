#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

#include "core/app_identity.h"
#include "core/user_folders.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const QByteArray kComeForward = "come-forward\n";
const QByteArray kComing = "ok\n";
// The first program may still be starting: its socket comes a moment after its lock.
constexpr int kAskForMs = 5000;

// FNV-1a: a stable name for the folder, not a secret.
std::uint64_t folderHash(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

unsigned long long inodeOf(const QString& path) {
  struct stat info {};
  if (::lstat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
  return static_cast<unsigned long long>(info.st_ino);
}

}  // namespace

fs::path instanceSocketPath(const fs::path& dataFolder) {
  const fs::path runtime = userRuntimeFolder();
  if (runtime.empty()) return {};
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(dataFolder, ec);
  char name[64];
  std::snprintf(name, sizeof name, "%.*s-%016llx.sock", static_cast<int>(kProgramName.size()), kProgramName.data(),
                static_cast<unsigned long long>(folderHash((ec ? dataFolder : folder).string())));
  const fs::path path = runtime / name;
  // The socket's address holds its path and a terminating zero.
  if (path.string().size() >= sizeof(sockaddr_un::sun_path)) return {};
  return path;
}

SingleInstance::SingleInstance(const fs::path& folder, QObject* parent) : QObject(parent) {
  FolderLock::Refusal refused;
  m_lock = FolderLock::take(folder, kHolderText, &refused);
  m_socketPath = QString::fromStdString(instanceSocketPath(folder).string());
  if (m_lock) {
    m_claim = Claim::First;
    if (m_socketPath.isEmpty()) {
      std::fprintf(stderr, "quorvane: no private runtime folder for the single-instance socket\n");
      return;
    }
    listen();
    // A socket lost (its file removed, or the server closed on an error) comes back.
    m_listenerCheck.setInterval(kListenerCheckMs);
    connect(&m_listenerCheck, &QTimer::timeout, this, &SingleInstance::keepListening);
    m_listenerCheck.start();
    return;
  }
  switch (refused.why) {
    case FolderLock::Refused::FolderUnusable:
      m_claim = Claim::NoFolder;
      return;
    case FolderLock::Refused::Held:
      if (refused.holder.what == kHolderText) {
        m_claim = askTheFirst() ? Claim::HandedOver : Claim::NoAnswer;
        return;
      }
      break;
    case FolderLock::Refused::BadLockFile:
      break;
  }
  m_claim = Claim::Refused;
  m_refusal = folderRefusedMessage(refused, folder);
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

bool SingleInstance::listening() const { return m_server && m_server->isListening(); }

void SingleInstance::listen() {
  if (!m_server) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takePeers);
  }
  m_server->close();
  // Whatever is at the name is not ours (this program holds the lock): a socket
  // left by a killed program, or another file put there.
  QLocalServer::removeServer(m_socketPath);
  if (!m_server->listen(m_socketPath)) {
    std::fprintf(stderr, "quorvane: cannot listen on %s: %s\n", m_socketPath.toLocal8Bit().constData(),
                 m_server->errorString().toLocal8Bit().constData());
  }
  m_socketInode = m_server->isListening() ? inodeOf(m_socketPath) : 0;
}

void SingleInstance::keepListening() {
  if (m_server->isListening() && m_socketInode != 0 && inodeOf(m_socketPath) == m_socketInode) return;
  listen();
}

void SingleInstance::takePeers() {
  while (QLocalSocket* peer = m_server->nextPendingConnection()) {
    if (m_peers >= kMostPeers) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    ++m_peers;
    connect(peer, &QObject::destroyed, this, [this] { --m_peers; });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    auto* idle = new QTimer(peer);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, peer, [peer] {
      peer->abort();
      peer->deleteLater();
    });
    idle->start(kPeerIdleMs);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
  }
}

void SingleInstance::answer(QLocalSocket* peer) {
  // Only one short line is ever asked; anything longer is not ours.
  if (!peer->canReadLine()) {
    if (peer->bytesAvailable() > kComeForward.size()) {
      peer->abort();
      peer->deleteLater();
    }
    return;
  }
  const bool asked = peer->readLine() == kComeForward;
  if (asked) {
    peer->write(kComing);
    peer->flush();
  }
  peer->disconnectFromServer();
  if (asked) QTimer::singleShot(0, this, [this] { emit comeForwardAsked(); });
}

bool SingleInstance::askTheFirst() {
  if (m_socketPath.isEmpty()) return false;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kAskForMs) {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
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
