#pragma once

#include <QObject>

namespace quorvane {

// Every tooltip of the program shown as plain text. Qt takes a tooltip that
// looks like markup for rich text and loads what its images name, so a title
// such as <img src="/dev/zero"> would hang or exhaust the window thread when
// hovered. Installed once on the application by the first window.
class PlainToolTips : public QObject {
  Q_OBJECT
 public:
  static void installOnce();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace quorvane
