#pragma once

#include <QTextBrowser>

namespace quorvane {

// An HTML viewer that loads nothing by itself: no image, style sheet or page
// from a file, a resource or the network. What it shows comes reduced to a
// safe subset (query/safe_html.h) before it arrives.
class SafeTextBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override;
};

}  // namespace quorvane
