#pragma once

#include <cstdint>

#include "query/wait.h"

namespace quorvane::testing {

// Every wait the program asks of Wait_Pumping (a row's second, a hint's ten
// seconds, the tray's moment on top) runs this many times shorter while the
// object lives.
class ScaledWaits {
 public:
  explicit ScaledWaits(std::int64_t divisor) {
    setWaitHookForTesting([divisor](std::int64_t requested) { return requested / divisor; });
  }
  ~ScaledWaits() { setWaitHookForTesting({}); }
  ScaledWaits(const ScaledWaits&) = delete;
  ScaledWaits& operator=(const ScaledWaits&) = delete;
};

}  // namespace quorvane::testing
