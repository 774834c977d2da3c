#include "app/layout_window.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/item_list_model.h"
#include "app/plain_tool_tips.h"
#include "app/qt_text.h"
#include "app/safe_text_browser.h"
#include "app/tab_control.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"

namespace quorvane {
namespace {

QFont hintFont() {
  QFont f;
  f.setFamilies(chineseFontFamilies());
  f.setPixelSize(12);
  f.setBold(true);
  return f;
}

// The customer-service buttons: a small chat bubble drawn by the program.
QIcon chatIcon() {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1E, 0x90, 0xFF));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 16, 13);
  const QPoint tail[3] = {QPoint(4, 11), QPoint(3, 17), QPoint(9, 13)};
  p.drawPolygon(tail, 3);
  p.setBrush(Qt::white);
  for (int x : {5, 9, 13}) p.drawEllipse(QPointF(x, 7.5), 1.3, 1.3);
  return QIcon(pm);
}

}  // namespace

QString qtName(Ctl c) { return qs(ctlName(c)); }

QString qtName(Win w) { return qs(winName(w)); }

LayoutWindow::LayoutWindow(const std::vector<ControlPlace>& layout, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  PlainToolTips::installOnce();
  auto* radios = new QButtonGroup(this);
  for (const ControlPlace& place : layout) {
    QWidget* w = create(place);
    w->setObjectName(qtName(place.ctl));
    if (place.kind != Kind::StatusBar) w->setGeometry(place.x, place.y, place.w, place.h);
    m_controls[place.ctl] = w;
    if (auto* radio = qobject_cast<QRadioButton*>(w)) radios->addButton(radio);
  }
}

QWidget* LayoutWindow::create(const ControlPlace& place) {
  QWidget* parent = this;
  if (place.page >= 0 && m_tabs) parent = m_tabs->findChild<QWidget*>(QStringLiteral("tabPage%1").arg(place.page));
  const QString text = QString::fromUtf8(place.text);
  const Ctl ctl = place.ctl;
  switch (place.kind) {
    case Kind::Tabs: {
      m_tabs = new TabControl(parent);
      m_tabs->setGeometry(place.x, place.y, place.w, place.h);
      m_tabs->addPage(QStringLiteral("操作面板"));
      m_tabs->addPage(QStringLiteral("使用帮助"), true);  // the usage page, also while the panel is locked
      return m_tabs;
    }
    case Kind::Label:
    case Kind::RedLabel:
    case Kind::DarkRedLabel: {
      auto* l = new QLabel(text, parent);
      l->setTextFormat(Qt::PlainText);  // what they show may come from a title or a file name
      if (place.kind != Kind::Label) {
        l->setFont(hintFont());
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, place.kind == Kind::RedLabel ? QColor(255, 0, 0) : QColor(128, 0, 0));
        l->setPalette(pal);
        l->setProperty("hint", true);
        l->setProperty("place", QRect(place.x, place.y, place.w, place.h));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      }
      return l;
    }
    case Kind::Edit: {
      auto* e = new QLineEdit(text, parent);
      // Only the user's edits arrive here; the program's own go through fire().
      connect(e, &QLineEdit::textEdited, this, [this, ctl] { fire(ctl, WindowEvent::TextChanged); });
      // Enter, or the focus leaving the box (watched in eventFilter), finishes an edit.
      connect(e, &QLineEdit::returnPressed, this, [this, ctl] { fire(ctl, WindowEvent::EditingFinished); });
      e->installEventFilter(this);
      m_lineEdits[e] = ctl;
      return e;
    }
    case Kind::MultiEdit:
    case Kind::ReadOnlyMultiEdit: {
      auto* e = new QPlainTextEdit(text, parent);
      e->setReadOnly(place.kind == Kind::ReadOnlyMultiEdit);
      e->setTabChangesFocus(true);
      connect(e, &QPlainTextEdit::textChanged, this, [this, ctl, e] {
        if (!e->signalsBlocked()) fire(ctl, WindowEvent::TextChanged);
      });
      return e;
    }
    case Kind::Button: {
      auto* b = new QPushButton(text, parent);
      connect(b, &QPushButton::clicked, this, [this, ctl] { fire(ctl, WindowEvent::Clicked); });
      return b;
    }
    case Kind::PictureButton: {
      auto* b = new QToolButton(parent);
      b->setIcon(chatIcon());
      b->setIconSize(QSize(17, 17));
      b->setAutoRaise(true);
      b->setCursor(Qt::PointingHandCursor);
      b->setToolTip(QStringLiteral("在线客服"));
      connect(b, &QToolButton::clicked, this, [this, ctl] { fire(ctl, WindowEvent::Clicked); });
      return b;
    }
    case Kind::Radio: {
      auto* r = new QRadioButton(text, parent);
      // The user's choice only: the program's own setChecked raises nothing.
      connect(r, &QRadioButton::clicked, this, [this, ctl] { fire(ctl, WindowEvent::Clicked); });
      return r;
    }
    case Kind::Link: {
      auto* l = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
      l->setTextFormat(Qt::RichText);
      l->setCursor(Qt::PointingHandCursor);
      l->setProperty("plainText", text);
      connect(l, &QLabel::linkActivated, this, [this, ctl] { fire(ctl, WindowEvent::Clicked); });
      return l;
    }
    case Kind::HtmlViewer: {
      auto* b = new SafeTextBrowser(parent);
      b->setOpenLinks(false);
      return b;
    }
    case Kind::ProgressBar: {
      auto* p = new QProgressBar(parent);
      p->setRange(0, 100);
      p->setValue(0);
      p->setTextVisible(false);
      return p;
    }
    case Kind::PictureBox: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      return l;
    }
    case Kind::StatusBar: {
      m_statusBar = new QStatusBar(parent);
      m_statusBar->setSizeGripEnabled(false);
      m_statusBar->setGeometry(place.x, place.y, place.w, place.h);
      for (int width : kStatusPaneWidths) {
        auto* pane = new QLabel(m_statusBar);
        pane->setTextFormat(Qt::PlainText);
        pane->setObjectName(qtName(Ctl::状态条1) + QStringLiteral("_pane%1").arg(m_panes.size()));
        pane->setFixedWidth(width);
        m_statusBar->addWidget(pane);
        m_panes.push_back(pane);
      }
      return m_statusBar;
    }
    case Kind::List: {
      // A table of fixed-height rows: a list of a million titles is laid out
      // and scrolled without a pass over every row. Only the item list has rows.
      auto* view = new QTableView(parent);
      if (ctl == Ctl::超级列表框1) {
        view->setModel(new ItemListModel(listRows(), view));
        view->setItemDelegate(new ItemListDelegate(view));
      }
      view->verticalHeader()->hide();
      view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
      view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      view->horizontalHeader()->setHighlightSections(false);
      view->setShowGrid(false);
      view->setWordWrap(false);
      view->setCornerButtonEnabled(false);
      view->setAlternatingRowColors(false);
      view->setSelectionBehavior(QAbstractItemView::SelectRows);
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      view->setEditTriggers(QAbstractItemView::NoEditTriggers);
      view->setContextMenuPolicy(Qt::CustomContextMenu);
      view->horizontalHeader()->setStretchLastSection(false);
      for (const ListColumnEntry& c : kListColumnTable) view->setColumnWidth(c.id, c.width);
      if (ctl == Ctl::超级列表框1) {
        m_listModel = static_cast<ItemListModel*>(view->model());
        m_listView = view;
        // Any click in the list is a row click, also one on empty space (which
        // selects nothing, as the list shows).
        view->viewport()->installEventFilter(this);
        connect(view, &QTableView::customContextMenuRequested, this, [this, ctl, view](const QPoint& at) {
          // A right click on a row outside the selection selects it alone; on a
          // selected row it keeps the selection (for deleting several rows).
          const QModelIndex i = view->indexAt(at);
          if (i.isValid() && !view->selectionModel()->isRowSelected(i.row())) view->setCurrentIndex(i);
          fire(ctl, WindowEvent::RightClicked);
        });
        view->installEventFilter(this);
      }
      return view;
    }
  }
  return new QWidget(parent);
}

QWidget* LayoutWindow::control(Ctl c) const {
  const auto it = m_controls.find(c);
  return it == m_controls.end() ? nullptr : it->second;
}

QTimer* LayoutWindow::timer(Ctl c) const {
  const auto it = m_timers.find(c);
  return it == m_timers.end() ? nullptr : it->second;
}

QMenu* LayoutWindow::menu(Ctl c) const {
  const auto it = m_menus.find(c);
  return it == m_menus.end() ? nullptr : it->second;
}

QLabel* LayoutWindow::pane(int i) const {
  return i >= 0 && i < static_cast<int>(m_panes.size()) ? m_panes[i] : nullptr;
}

void LayoutWindow::bind(Ctl c, WindowEvent e, std::function<void()> routine) {
  m_commands[{c, e}] = std::move(routine);
}

void LayoutWindow::fire(Ctl c, WindowEvent e) {
  const auto it = m_commands.find({c, e});
  if (it != m_commands.end() && it->second) {
    auto routine = it->second;  // the routine may rebind or close the window
    routine();
  }
}

QTimer* LayoutWindow::addTimer(Ctl c, int periodMs) {
  auto* t = new QTimer(this);
  t->setObjectName(qtName(c));
  t->setTimerType(Qt::PreciseTimer);
  t->setInterval(periodMs);
  connect(t, &QTimer::timeout, this, [this, c] { fire(c, WindowEvent::Tick); });
  if (periodMs > 0) t->start();
  m_timers[c] = t;
  return t;
}

QMenu* LayoutWindow::addMenu(Ctl c) {
  auto* m = new QMenu(this);
  m->setObjectName(qtName(c));
  m_menus[c] = m;
  return m;
}

void LayoutWindow::submitOnEnter(Ctl edit, Ctl button) {
  if (QWidget* e = control(edit)) {
    e->installEventFilter(this);
    m_submitOnEnter[e] = {edit, button};
  }
}

bool LayoutWindow::eventFilter(QObject* watched, QEvent* event) {
  if (m_listView && watched == m_listView->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      if (!m_listView->indexAt(mouse->position().toPoint()).isValid()) m_listView->clearSelection();
      // After the view has handled the release itself.
      QMetaObject::invokeMethod(
          this, [this] { fire(Ctl::超级列表框1, WindowEvent::Clicked); }, Qt::QueuedConnection);
    }
  }
  if (m_listView && watched == m_listView && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    fire(Ctl::超级列表框1, WindowEvent::DeletePressed);
    return true;
  }
  if (event->type() == QEvent::FocusOut) {
    const auto edit = m_lineEdits.find(watched);
    if (edit != m_lineEdits.end() && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      fire(edit->second, WindowEvent::EditingFinished);
    }
  }
  if (event->type() == QEvent::KeyPress) {
    const auto found = m_submitOnEnter.find(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (found != m_submitOnEnter.end() && enter && !(key->modifiers() & Qt::ShiftModifier)) {
      const Ctl button = found->second.second;
      if (QWidget* b = control(button); b && b->isEnabled() && b->isVisible()) fire(button, WindowEvent::Clicked);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LayoutWindow::fitPanes() {
  if (m_panes.size() < 2 || !m_statusBar) return;
  QLabel* first = m_panes[0];
  QLabel* line = m_panes[1];
  const int spacing = 12;
  const int firstWidth = kStatusPaneWidths[0];
  line->setFont(m_statusBar->font());  // back to the status bar's own font before measuring
  const int needed = line->fontMetrics().horizontalAdvance(line->text()) + spacing;
  const int room = m_statusBar->width() - firstWidth - spacing;
  if (needed <= room) {
    first->setFixedWidth(firstWidth);
    line->setFixedWidth(kStatusPaneWidths[1]);
    return;
  }
  const int firstNeeds = first->fontMetrics().horizontalAdvance(first->text()) + spacing;
  const int firstGets = std::clamp(m_statusBar->width() - needed - spacing, firstNeeds, firstWidth);
  first->setFixedWidth(firstGets);
  const int lineRoom = m_statusBar->width() - firstGets - spacing;
  line->setFixedWidth(lineRoom);
  QFont smaller = line->font();
  for (int px = smaller.pixelSize() > 0 ? smaller.pixelSize() : 12; px > 9; --px) {
    smaller.setPixelSize(px);
    if (QFontMetrics(smaller).horizontalAdvance(line->text()) + spacing / 2 <= lineRoom) break;
  }
  line->setFont(smaller);
}

void LayoutWindow::fitHint(QLabel* hint) {
  const QVariant placed = hint->property("place");
  if (!placed.isValid()) return;
  const QRect place = placed.toRect();
  const QFontMetrics metrics(hint->font());
  if (metrics.horizontalAdvance(hint->text()) <= place.width()) {
    hint->setWordWrap(false);
    hint->setGeometry(place);
    return;
  }
  hint->setWordWrap(true);
  const int height = std::max(place.height(), hint->heightForWidth(place.width()));
  hint->setGeometry(place.x(), place.center().y() - height / 2, place.width(), height);
  hint->raise();
}

void LayoutWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) fire(Ctl::窗口, WindowEvent::StateChanged);
}

}  // namespace quorvane
