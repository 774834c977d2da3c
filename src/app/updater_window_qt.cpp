#include "app/updater_window_qt.h"

#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QPointer>

#include "app/layout_window.h"
#include "update/updater_window.h"

// Resources of a static library must be registered by hand, from the global namespace.
static void registerPictureResources() { Q_INIT_RESOURCE(resources); }

namespace quorvane {

void showUpdaterPicture(QLabel* box, Picture p) {
  registerPictureResources();
  if (auto* old = box->movie()) {
    box->setMovie(nullptr);
    old->deleteLater();
  }
  if (p == Picture::None) {
    box->clear();
  } else if (p == Picture::Downloading) {
    auto* movie = new QMovie(QStringLiteral(":/pictures/downloading.gif"), QByteArray(), box);
    box->setMovie(movie);
    movie->start();
  } else if (p == Picture::Done) {
    box->setPixmap(QPixmap(QStringLiteral(":/pictures/done.png")));
  }
}

LayoutWindow* createUpdaterWindow(QWidget* owner) {
  auto* window = new LayoutWindow(updaterWindowLayout(), owner, Qt::Dialog);
  window->setObjectName(qtName(Win::更新窗口));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("软件正在更新..请稍等..."));
  window->setFixedSize(kUpdaterClientWidth, kUpdaterClientHeight);
  window->move(50, 50);
  window->setWindowModality(Qt::ApplicationModal);
  window->addTimer(Ctl::时钟1, 0);
  window->addTimer(Ctl::时钟2, 0);
  window->bind(Ctl::时钟1, WindowEvent::Tick, [] { Update_SpeedTick(); });
  window->bind(Ctl::时钟2, WindowEvent::Tick, [] { Update_CompletionTick(); });
  return window;
}

void runUpdaterWindow(LayoutWindow* created) {
  QPointer<LayoutWindow> window = created;
  Update_WindowCreated();
  // Handed back to the main window, or ended before it was shown; the pending
  // deletion would not run inside the loop below.
  if (!window) return;
  if (window->property(kDestroyRequested).toBool()) {
    delete window.data();  // not inside any of its own handlers here
    return;
  }
  QEventLoop loop;
  QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  window->show();
  loop.exec();
}

}  // namespace quorvane
