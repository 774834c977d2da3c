#include "app/qt_window_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <thread>

#include "app/item_list_model.h"
#include "app/own_window.h"
#include "app/qt_text.h"
#include "app/tab_control.h"
#include "app/updater_window_qt.h"
#include "core/addresses.h"
#include "core/detached_process.h"
#include "core/dialog_seams.h"
#include "core/shutdown.h"
#include "core/workers.h"

namespace quorvane {
namespace {

// Edit boxes show line breaks as the toolkit does and give them back as CR LF.
QString toDisplay(std::string_view s) {
  QString t = qs(s);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}
std::string fromDisplay(QString t) {
  t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return utf8(t);
}

}  // namespace

QtWindowServices::QtWindowServices() = default;
QtWindowServices::~QtWindowServices() { m_closed = true; }

void QtWindowServices::attachMainWindow(LayoutWindow* window) {
  m_main = window;
  m_closed = false;
  // Once the main window is gone nothing new starts and every wait ends early.
  connect(window, &QObject::destroyed, this, [this] {
    m_closed = true;
    requestShutdown();
  });
}

void QtWindowServices::attachUpdaterWindow(LayoutWindow* window) { m_updater = window; }

void QtWindowServices::attachTrayIcon(TrayIcon* icon) { m_tray = icon; }

LayoutWindow* QtWindowServices::window(Win w) const { return w == Win::主窗口 ? m_main.data() : m_updater.data(); }

QWidget* QtWindowServices::widget(Ctl c, Win w) const {
  LayoutWindow* win = window(w);
  if (!win) return nullptr;
  return c == Ctl::窗口 ? win : win->control(c);
}

std::string QtWindowServices::text(Ctl c, Win w) {
  return onWindowThread([&]() -> std::string {
    QWidget* x = widget(c, w);
    if (!x) return {};
    if (c == Ctl::窗口) return utf8(x->windowTitle());
    if (auto* e = qobject_cast<QLineEdit*>(x)) return utf8(e->text());
    if (auto* e = qobject_cast<QPlainTextEdit*>(x)) return fromDisplay(e->toPlainText());
    if (auto* l = qobject_cast<QLabel*>(x)) {
      const QVariant plain = l->property("plainText");
      return utf8(plain.isValid() ? plain.toString() : l->text());
    }
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return utf8(b->text());
    return {};
  });
}

void QtWindowServices::setText(Ctl c, std::string_view text, Win w) {
  onWindowThread([&] {
    QWidget* x = widget(c, w);
    if (!x) return;
    if (c == Ctl::窗口) {
      x->setWindowTitle(qs(text));
      return;
    }
    bool isEdit = false;
    if (auto* e = qobject_cast<QLineEdit*>(x)) {
      e->setText(qs(text));
      isEdit = true;
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(x)) {
      const QSignalBlocker quiet(e);
      e->setPlainText(toDisplay(text));
      isEdit = true;
    } else if (auto* l = qobject_cast<QLabel*>(x)) {
      if (l->property("plainText").isValid()) {
        l->setProperty("plainText", qs(text));
        l->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(qs(text).toHtmlEscaped()));
      } else {
        l->setText(qs(text));
        if (l->property("hint").isValid()) window(w)->fitHint(l);
      }
    } else if (auto* b = qobject_cast<QAbstractButton*>(x)) {
      b->setText(qs(text));
    }
    // The program's own change raises the edit box's text-change event exactly once.
    if (isEdit) window(w)->fire(c, WindowEvent::TextChanged);
  });
}

void QtWindowServices::appendText(Ctl c, std::string_view text, Win w) {
  onWindowThread([&] {
    if (auto* e = qobject_cast<QPlainTextEdit*>(widget(c, w))) {
      const QSignalBlocker quiet(e);
      e->moveCursor(QTextCursor::End);
      e->insertPlainText(toDisplay(text));
      e->moveCursor(QTextCursor::End);
    } else if (auto* l = qobject_cast<QLineEdit*>(widget(c, w))) {
      l->setText(l->text() + qs(text));
    }
  });
}

bool QtWindowServices::isVisible(Ctl c, Win w) {
  return onWindowThread([&] {
    QWidget* x = widget(c, w);
    return x && (c == Ctl::窗口 ? x->isVisible() : !x->isHidden());
  });
}

void QtWindowServices::setVisible(Ctl c, bool visible, Win w) {
  onWindowThread([&] {
    QWidget* x = widget(c, w);
    if (!x) return;
    // A window hidden while minimised comes back normal: shown minimised, the
    // platform may report the minimise again after a later restore.
    if (c == Ctl::窗口 && visible && x->isHidden() && x->isMinimized()) {
      x->setWindowState(x->windowState() & ~Qt::WindowMinimized);
    }
    x->setVisible(visible);
  });
}

bool QtWindowServices::isEnabled(Ctl c, Win w) {
  return onWindowThread([&] {
    QWidget* x = widget(c, w);
    if (auto* tabs = qobject_cast<TabControl*>(x); tabs && tabs->isLocked()) return false;
    return x && x->isEnabled();
  });
}

// A tab control is locked rather than disabled: its usage page stays open.
void QtWindowServices::setEnabled(Ctl c, bool enabled, Win w) {
  onWindowThread([&] {
    QWidget* x = widget(c, w);
    if (auto* tabs = qobject_cast<TabControl*>(x)) {
      tabs->setLocked(!enabled);
    } else if (x) {
      x->setEnabled(enabled);
    }
  });
}

Rect QtWindowServices::rect(Ctl c, Win w) {
  return onWindowThread([&]() -> Rect {
    QWidget* x = widget(c, w);
    if (!x) return {};
    const QRect r = c == Ctl::窗口 ? x->frameGeometry() : x->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
  });
}

void QtWindowServices::setRect(Ctl c, Rect r, Win w) {
  onWindowThread([&] {
    QWidget* x = widget(c, w);
    if (!x) return;
    if (c == Ctl::窗口) {
      const QRect frame = x->frameGeometry();
      const int extraW = frame.width() - x->width(), extraH = frame.height() - x->height();
      x->move(r.left, r.top);
      if (r.width != frame.width() || r.height != frame.height()) x->resize(r.width - extraW, r.height - extraH);
    } else {
      x->setGeometry(r.left, r.top, r.width, r.height);
    }
  });
}

bool QtWindowServices::isChecked(Ctl c, Win w) {
  return onWindowThread([&] {
    auto* b = qobject_cast<QAbstractButton*>(widget(c, w));
    return b && b->isChecked();
  });
}

void QtWindowServices::setChecked(Ctl c, bool checked, Win w) {
  onWindowThread([&] {
    if (auto* b = qobject_cast<QAbstractButton*>(widget(c, w))) b->setChecked(checked);
  });
}

int QtWindowServices::windowState(Win w) {
  return onWindowThread([&] {
    LayoutWindow* x = window(w);
    if (!x) return static_cast<int>(kStateNormal);
    if (x->isMinimized()) return static_cast<int>(kStateMinimised);
    if (x->isMaximized()) return static_cast<int>(kStateMaximised);
    return static_cast<int>(kStateNormal);
  });
}

void QtWindowServices::setWindowState(int state, Win w) {
  onWindowThread([&] {
    LayoutWindow* x = window(w);
    if (!x) return;
    switch (state) {
      case kStateRestoreCentred: {
        x->showNormal();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = x->frameGeometry();
        x->move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
        break;
      }
      case kStateMinimised:
        x->showMinimized();
        break;
      case kStateMaximised:
        x->showMaximized();
        break;
      default:
        x->showNormal();
    }
  });
}

void QtWindowServices::setAlwaysOnTop(bool onTop, Win w) {
  onWindowThread([&] {
    LayoutWindow* x = window(w);
    if (!x || x->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = x->isVisible();
    x->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) x->show();
  });
}

void QtWindowServices::setProgress(Ctl c, int position, Win w) {
  onWindowThread([&] {
    if (auto* p = qobject_cast<QProgressBar*>(widget(c, w))) p->setValue(std::clamp(position, 0, 100));
  });
}

int QtWindowServices::currentTab(Ctl c) {
  return onWindowThread([&] {
    auto* t = qobject_cast<TabControl*>(widget(c, Win::主窗口));
    return t ? t->currentIndex() : 0;
  });
}

void QtWindowServices::setCurrentTab(Ctl c, int index) {
  onWindowThread([&] {
    if (auto* t = qobject_cast<TabControl*>(widget(c, Win::主窗口))) t->setCurrentIndex(index);
  });
}

int QtWindowServices::timerPeriod(Ctl c, Win w) {
  return onWindowThread([&] {
    LayoutWindow* x = window(w);
    QTimer* t = x ? x->timer(c) : nullptr;
    return t && t->isActive() ? t->interval() : 0;
  });
}

void QtWindowServices::setTimerPeriod(Ctl c, int milliseconds, Win w) {
  onWindowThread([&] {
    LayoutWindow* x = window(w);
    QTimer* t = x ? x->timer(c) : nullptr;
    if (!t) return;
    if (milliseconds <= 0) {
      t->stop();
    } else {
      t->start(milliseconds);
    }
  });
}

void QtWindowServices::setPicture(Ctl c, Picture p, Win w) {
  onWindowThread([&] {
    if (auto* l = qobject_cast<QLabel*>(widget(c, w))) showUpdaterPicture(l, p);
  });
}

void QtWindowServices::setFocus(Ctl c, Win w) {
  onWindowThread([&] {
    if (QWidget* x = widget(c, w)) x->setFocus(Qt::OtherFocusReason);
  });
}

void QtWindowServices::setDialogFolder(std::string_view folder) {
  onWindowThread([&] { m_dialogFolder = qs(folder); });
}

void QtWindowServices::setHtml(Ctl c, std::string_view html, Win w) {
  onWindowThread([&] {
    if (auto* b = qobject_cast<QTextBrowser*>(widget(c, w))) b->setHtml(qs(html));
  });
}

void QtWindowServices::listScrollTo(int row) {
  onWindowThread([&] {
    if (!m_main || !m_main->listModel() || row < 0 || row >= m_main->listModel()->rowCount()) return;
    m_main->listView()->scrollTo(m_main->listModel()->index(row, 0));
  });
}

int QtWindowServices::listSelectedRow() {
  return onWindowThread([&] {
    if (!m_main) return -1;
    // The row last clicked when it is selected; else the first selected.
    const QItemSelectionModel* selection = m_main->listView()->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row())) return current.row();
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  });
}

std::vector<int> QtWindowServices::listSelectedRows() {
  return onWindowThread([&] {
    std::vector<int> rows;
    if (!m_main) return rows;
    for (const QModelIndex& i : m_main->listView()->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  });
}

void QtWindowServices::listSelectRow(int row) {
  onWindowThread([&] {
    if (!m_main || !m_main->listModel() || row < 0 || row >= m_main->listModel()->rowCount()) return;
    QTableView* view = m_main->listView();
    const QModelIndex index = view->model()->index(row, 0);
    view->setCurrentIndex(index);
    view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    view->setFocus();
  });
}

void QtWindowServices::setPaneText(int pane, std::string_view text) {
  onWindowThread([&] {
    QLabel* p = m_main ? m_main->pane(pane) : nullptr;
    if (!p) return;
    p->setText(qs(text));
    p->setToolTip(qs(text));
    m_main->fitPanes();
  });
}

std::string QtWindowServices::paneText(int pane) {
  return onWindowThread([&] {
    QLabel* p = m_main ? m_main->pane(pane) : nullptr;
    return p ? utf8(p->text()) : std::string();
  });
}

void QtWindowServices::setPaneWidth(int pane, int width) {
  onWindowThread([&] {
    if (QLabel* p = m_main ? m_main->pane(pane) : nullptr) p->setFixedWidth(width);
  });
}

int QtWindowServices::messageBox(std::string_view text, int flags, std::string_view title) {
  MessageBoxCall call{std::string(text), flags, std::string(title)};
  // Message boxes are shown even before the window exists or after it is gone.
  auto show = [&]() -> int {
    if (dialogSeams().messageBox) return dialogSeams().messageBox(call);
    QWidget* owner = m_updater && m_updater->isVisible() ? m_updater.data()
                     : m_main && m_main->isVisible()     ? m_main.data()
                                                         : Window_FindOwnVisible(QCoreApplication::applicationPid());
    QMessageBox box(owner);
    box.setWindowTitle(qs(title));
    box.setTextFormat(Qt::PlainText);  // file names and titles are shown as they are
    box.setText(qs(text));
    // Paths and addresses in a message can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const int icon = flags & kMbIconMask;
    box.setIcon(icon == kMbExclamation   ? QMessageBox::Warning
                : icon == kMbInformation ? QMessageBox::Information
                : icon == kMbQuestion    ? QMessageBox::Question
                : icon == kMbError       ? QMessageBox::Critical
                                         : QMessageBox::NoIcon);
    if (flags & kMbYesNo) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      return box.exec() == QMessageBox::Yes ? kIdYes : kIdNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return kIdOk;
  };
  if (QThread::currentThread() == thread()) return show();
  return CallOnThreadAndWait(this, show);
}

std::optional<std::string> QtWindowServices::chooseFile() {
  return onWindowThread([&]() -> std::optional<std::string> {
    if (dialogSeams().chooseFile) return dialogSeams().chooseFile();
    const QString chosen = QFileDialog::getOpenFileName(m_main, QString(), m_dialogFolder,
                                                        QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    if (chosen.isEmpty()) return std::nullopt;
    return utf8(chosen);
  });
}

std::optional<std::string> QtWindowServices::chooseSaveFile(std::string_view suggested) {
  const std::string name(suggested);
  return onWindowThread([&]() -> std::optional<std::string> {
    if (dialogSeams().chooseSaveFile) return dialogSeams().chooseSaveFile(name);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    QString chosen = QFileDialog::getSaveFileName(m_main, QStringLiteral("导出结果"), folder + "/" + qs(name),
                                                  QStringLiteral("CSV 文件 (*.csv)"));
    if (chosen.isEmpty()) return std::nullopt;
    if (!chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) chosen += QStringLiteral(".csv");
    return utf8(chosen);
  });
}

std::optional<std::string> QtWindowServices::chooseBackupFile(std::string_view suggested, bool save) {
  const std::string name(suggested);
  return onWindowThread([&]() -> std::optional<std::string> {
    if (dialogSeams().chooseBackupFile) return dialogSeams().chooseBackupFile(name, save);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString filter = QStringLiteral("收录记录备份 (*.db);;所有文件 (*)");
    QString chosen =
        save ? QFileDialog::getSaveFileName(m_main, QStringLiteral("备份历史"), folder + "/" + qs(name), filter)
             : QFileDialog::getOpenFileName(m_main, QStringLiteral("恢复历史"), folder, filter);
    if (chosen.isEmpty()) return std::nullopt;
    if (save && !chosen.endsWith(QStringLiteral(".db"), Qt::CaseInsensitive)) chosen += QStringLiteral(".db");
    return utf8(chosen);
  });
}

// The browser gets the address exactly as built: QUrl would rewrite its
// escapes (%61 becomes a), and the search would then differ from the check's.
// An opener that is missing or fails is told, with the address to copy.
// The opener is detached: a page opened just before the program ends (the
// manual download page after a failed update) still opens. While the program
// runs, the opener's end is looked for to tell a failure.
void QtWindowServices::openInBrowser(const std::string& address) {
  const auto tellFailure = [this, address] {
    // Queued: a message box waits in an event loop, never inside the timer
    // that found the opener ended.
    QTimer::singleShot(0, this, [this, address] {
      messageBox("无法打开浏览器。请复制下面的网址，粘贴到浏览器的地址栏里打开：\r\n" + address, kMbExclamation,
                 "提示");
    });
  };
  const auto byDesktopServices = [address] {
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode));
  };
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const std::optional<pid_t> opener = startDetachedProcess("xdg-open", {address});
  if (!opener) {
    if (!byDesktopServices()) tellFailure();
    return;
  }
  watchDetachedProcess(*opener, [tellFailure](int code) {
    if (code != 0) tellFailure();
  });
#else
  if (!byDesktopServices()) tellFailure();
#endif
}

// A started program is collected when it ends, so none is left a zombie while
// the program runs; if the program ends first, the system collects it.
void QtWindowServices::watchDetachedProcess(pid_t pid, std::function<void(int)> ended) {
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [watch, pid, ended = std::move(ended)] {
    const std::optional<int> code = detachedProcessEnded(pid);
    if (!code) return;
    watch->stop();
    watch->deleteLater();
    ended(*code);
  });
  watch->start(kDetachedProcessPollMs);
}

void QtWindowServices::openUrl(std::string_view url) {
  const std::string address(url);
  if (!isBrowserAddress(address)) return;
  onWindowThread([&] {
    if (dialogSeams().openUrl) {
      dialogSeams().openUrl(address);
    } else {
      openInBrowser(address);
    }
  });
}

bool QtWindowServices::startProgram(std::string_view path) {
  const std::string program(path);
  return onWindowThread([&] {
    if (dialogSeams().startProgram) return dialogSeams().startProgram(program);
    const std::optional<pid_t> started = startDetachedProcess(program, {});
    if (started) watchDetachedProcess(*started, [](int) {});
    return started.has_value();
  });
}

void QtWindowServices::popupMenu(Ctl menu, Point at) {
  onWindowThread([&] {
    if (QMenu* m = m_main ? m_main->menu(menu) : nullptr) m->popup(QPoint(at.x, at.y));
  });
}

Point QtWindowServices::cursorPos() {
  return onWindowThread([&] {
    const QPoint p = QCursor::pos();
    return Point{p.x(), p.y()};
  });
}

int QtWindowServices::screenWidth() {
  return onWindowThread([&] {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
  });
}

bool QtWindowServices::showBalloon(std::string_view title, std::string_view text, int iconKind) {
  return onWindowThread([&] { return m_tray && m_tray->showBalloon(qs(title), qs(text), iconKind); });
}

void QtWindowServices::popupTrayMenu() {
  onWindowThread([&] {
    QMenu* m = m_main ? m_main->menu(Ctl::托盘菜单) : nullptr;
    if (!m) return;
    if (m_main->isVisible()) m_main->activateWindow();
    const QPoint pointer = QCursor::pos();
    m->popup(QPoint(pointer.x() - 5 - m->sizeHint().width(), pointer.y() - 5));
  });
}

bool QtWindowServices::trayIconShown() {
  return onWindowThread([&] { return m_tray && m_tray->isShown(); });
}

void QtWindowServices::loadUpdaterWindowModal() {
  onWindowThread([&] {
    if (dialogSeams().loadUpdaterWindow) {
      dialogSeams().loadUpdaterWindow();
    } else {
      showUpdaterWindow();
    }
  });
}

void QtWindowServices::showUpdaterWindow() {
  onWindowThread([&] {
    LayoutWindow* window = createUpdaterWindow(m_main);
    attachUpdaterWindow(window);
    runUpdaterWindow(window);
  });
}

// The main window already exists when the updater hands back to it.
void QtWindowServices::loadMainWindowModal() {}

void QtWindowServices::destroyWindow(Win w) {
  onWindowThread([&] {
    QPointer<LayoutWindow> x = window(w);
    if (!x) return;
    x->setProperty(kDestroyRequested, true);
    x->close();
    if (x) x->deleteLater();  // also a window that was never shown; close may already have deleted it
  });
}

void QtWindowServices::exitProcess(int code) {
  if (dialogSeams().exitProcess) {
    dialogSeams().exitProcess(code);
    return;
  }
  requestShutdown();
  QMetaObject::invokeMethod(
      qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  // A worker that ends the process goes no further.
  if (QThread::currentThread() != thread()) parkThisWorker();
}

void QtWindowServices::invoke(const std::function<void()>& routine) {
  onWindowThread([&] {
    if (m_main) routine();
  });
}

void QtWindowServices::post(std::function<void()> routine) {
  QMetaObject::invokeMethod(
      this,
      [this, routine = std::move(routine)] {
        if (m_main) routine();
      },
      Qt::QueuedConnection);
}

void QtWindowServices::pump() {
  if (QThread::currentThread() == thread()) QCoreApplication::processEvents();
}

void QtWindowServices::waitPumping(std::int64_t microseconds) {
  if (QThread::currentThread() != thread()) {
    sleepUnlessShutdown(std::chrono::microseconds(microseconds));
    return;
  }
  if (shutdownRequested()) return;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(static_cast<int>((microseconds + 999) / 1000));
  loop.exec();
}

}  // namespace quorvane
