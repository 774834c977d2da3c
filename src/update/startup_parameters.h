#pragma once

#include <functional>

namespace quorvane {

// Reads the parameter pages once at start-up and acts on them: cache, service
// switch, version, then the ready presentation (showReady) and the unlocked
// panel on the named tab. The pages are fetched on a worker while the calling
// thread keeps the window responsive.
void Startup_ReadRemoteParameters(const std::function<void()>& showReady);

}  // namespace quorvane
