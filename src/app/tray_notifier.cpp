#include "app/tray_notifier.h"

#include "app/qt_text.h"
#include "app/tray_icon.h"
#include "desktop/balloon_texts.h"
#include "desktop/tray.h"
#include "query/text.h"

namespace quorvane {

TrayNotifier::TrayNotifier(TrayIcon* icon, QObject* parent) : QObject(parent), m_icon(icon) {
  if (!icon) return;
  connect(icon, &TrayIcon::balloonShown, this, [this](const QString& title) {
    if (m_onShow && title != m_onShowTitle) m_onShow.reset();
  });
  connect(icon, &TrayIcon::balloonClicked, this, [this] {
    if (!m_onShow) return;
    const Event event = *m_onShow;
    m_onShow.reset();
    clicked(event);
  });
}

void TrayNotifier::setEnabled(bool on) {
  m_enabled = on;
  if (!on) m_onShow.reset();
}

void TrayNotifier::notify(const Event& event) {
  if (!m_enabled || !m_icon) return;
  const std::optional<BalloonText> balloon = balloonFor(event);
  if (!balloon) return;
  // Set first: the balloon's own announcement must find it ours.
  m_onShow = event;
  m_onShowTitle = qs(cutUtf8(balloon->title, kBalloonTitleBytes));
  if (!Tray_ShowBalloon(balloon->title, balloon->text, kBalloonWarning)) m_onShow.reset();
}

}  // namespace quorvane
