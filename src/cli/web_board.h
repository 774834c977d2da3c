#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "cli/web_snapshot.h"

namespace quorvane {

// Where the monitor leaves what the web view shows: one immutable snapshot,
// replaced whole. The monitor's thread publishes; the server's workers read
// the current one without waiting on the monitor, and render each version once.
class WebBoard {
 public:
  struct Current {
    std::shared_ptr<const WebSnapshot> snapshot;  // never empty
    std::uint64_t version = 0;                    // grows with each snapshot that differs from the one before
  };

  WebBoard();
  // A snapshot that shows nothing new keeps the version (the pages cached stay valid).
  void publish(WebSnapshot snapshot);
  Current current() const;

 private:
  mutable std::mutex m_mutex;
  Current m_current;
};

}  // namespace quorvane
