#pragma once

#include <QObject>
#include <QPointer>
#include <optional>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/notifier.h"
#endif

namespace quorvane {

class TrayIcon;

// Events as tray balloons (desktop/balloon_texts.h says which and how). A click
// on the balloon that showed an event hands that event to the clicked callback;
// a balloon shown over it (the tray's own) takes its place.
class TrayNotifier : public QObject, public Notifier {
  Q_OBJECT
 public:
  // Without an icon nothing is shown.
  explicit TrayNotifier(TrayIcon* icon, QObject* parent = nullptr);

  void setEnabled(bool on);
  bool enabled() const { return m_enabled; }
  void notify(const Event& event) override;

 private:
  QPointer<TrayIcon> m_icon;
  bool m_enabled = true;
  std::optional<Event> m_onShow;
  QString m_onShowTitle;
};

}  // namespace quorvane
