#pragma once

#include <QLocalServer>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <string>

#include "core/folder_lock.h"

class QLocalSocket;

namespace quorvane {

// The socket a program on this data folder listens on: in the user's runtime
// folder, named by a short hash of the folder, so its length never depends on
// the folder's. Empty when no runtime folder can be had or its path is too long
// for a socket.
std::filesystem::path instanceSocketPath(const std::filesystem::path& dataFolder);

// One program at a time on one data folder: the first holds the folder's lock
// (the FolderLock the command line takes too) and listens on a local socket
// (instanceSocketPath); a later start finds the lock held by a window, asks the
// first to come forward through the socket and ends. The system drops the lock
// of a killed program. A lock held by the command line, or a lock file that
// cannot be used, turns the window away with a message (refusal()).
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    First,       // this program holds the folder; comeForwardAsked() tells of later starts
    HandedOver,  // another program holds it and was asked to come forward
    NoAnswer,    // another program holds it but did not answer
    NoFolder,    // the folder cannot hold the lock (nor a history): no check is possible
    Refused,     // the command line holds the folder, or its lock file cannot be used: refusal() says which
  };
  // What the window writes into the lock as its holder.
  static constexpr const char* kHolderText = "窗口程序 quorvane";

  // Peers at once, and how long one may stay without asking: more, or longer,
  // are dropped, so idle connections can never use up the program's files.
  static constexpr int kMostPeers = 8;
  static constexpr int kPeerIdleMs = 2000;
  // How often the first looks that its socket is still there.
  static constexpr int kListenerCheckMs = 1000;

  explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr);
  ~SingleInstance() override;
  Claim claim() const { return m_claim; }
  // For Refused: what to tell the user.
  const std::string& refusal() const { return m_refusal; }
  // True while the first program's socket takes connections.
  bool listening() const;

 signals:
  // Always from the event loop, never inside a socket's handler: what it
  // starts may wait in a nested event loop, and the peer may be gone by then.
  void comeForwardAsked();

 private:
  bool askTheFirst();
  void listen();
  void keepListening();
  void takePeers();
  void answer(QLocalSocket* peer);

  std::optional<FolderLock> m_lock;
  std::string m_refusal;
  QString m_socketPath;
  QLocalServer* m_server = nullptr;
  QTimer m_listenerCheck;
  unsigned long long m_socketInode = 0;
  int m_peers = 0;
  Claim m_claim = Claim::NoFolder;
};

}  // namespace quorvane
