#pragma once

#include <functional>
#include <string>

#include "core/addresses.h"
#include "update/parameter_page_reader.h"

namespace quorvane {

// One reading of the parameter pages: the first page's fields, and the second
// page's (or, when it gives none, the fallback page's) text and fields.
struct PageReading {
  ParameterFields first;
  ParameterFields second;
  std::string text;
};
// Fetches them, on the calling thread.
PageReading readParameterPages(const Addresses& a);

// Reads the parameter pages at start-up and acts on them: cache, service
// switch, version, then the ready presentation (showReady) and the unlocked
// panel on the named tab. The pages are fetched on a worker while the calling
// thread keeps the window responsive. Without parameters the panel stays
// locked and the pages are read again every minute (through 时钟_网站配置)
// until they come. Once the window is gone the reading is abandoned.
void Startup_ReadRemoteParameters(const std::function<void()>& showReady);

// How long the program waits before it reads the pages again.
inline constexpr int kParameterRetryMs = 60'000;

// Back to the first reading (a new main window).
void resetStartupReading();

}  // namespace quorvane
