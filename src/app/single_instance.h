#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <filesystem>
#include <memory>

namespace quorvane {

// One program at a time on one data folder: the first holds a lock file there
// and listens on a local socket beside it; a later start finds the lock held,
// asks the first to come forward through the socket and ends. A lock left by a
// killed program is taken over (its process is gone).
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    First,       // this program holds the folder; comeForwardAsked() tells of later starts
    HandedOver,  // another program holds it and was asked to come forward
    NoAnswer,    // another program holds it but did not answer
    NoFolder,    // the folder cannot hold the lock: no check is possible
  };

  explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr);
  ~SingleInstance() override;
  Claim claim() const { return m_claim; }

 signals:
  void comeForwardAsked();

 private:
  bool askTheFirst(const QString& socketPath);
  void listen(const QString& socketPath);

  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
  Claim m_claim = Claim::NoFolder;
};

}  // namespace quorvane
