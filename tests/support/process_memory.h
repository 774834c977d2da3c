#pragma once

#include <fstream>
#include <string>

namespace quorvane::testing {

// A figure of /proc/self/status in kB (VmRSS, VmHWM, ...).
inline long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// Starts a new peak: the high-water mark (VmHWM) falls back to the present size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quorvane::testing
