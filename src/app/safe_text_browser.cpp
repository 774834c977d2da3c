#include "app/safe_text_browser.h"

namespace quorvane {

QVariant SafeTextBrowser::loadResource(int, const QUrl&) { return {}; }

}  // namespace quorvane
