#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "cli/web_snapshot.h"

namespace quorvane {

// Where the monitor leaves what the web view shows: one immutable snapshot,
// replaced whole. The monitor's thread publishes (web_feed.h: only when
// something shown changed); the server's workers read the current one without
// waiting on the monitor, and render each version once.
class WebBoard {
 public:
  struct Current {
    std::shared_ptr<const WebSnapshot> snapshot;  // never empty
    std::uint64_t version = 0;                    // grows with each snapshot published
  };

  WebBoard();
  void publish(std::shared_ptr<const WebSnapshot> snapshot);
  Current current() const;

 private:
  mutable std::mutex m_mutex;
  Current m_current;
};

}  // namespace quorvane
