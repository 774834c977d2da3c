#include "core/local_time.h"

#include <ctime>

namespace quorvane {

std::string formatLocalTime(std::chrono::system_clock::time_point t, std::string_view pattern) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  struct Field {
    std::string_view name;
    int value;
    bool padded;
  };
  const Field fields[] = {
      {"yyyy", local.tm_year + 1900, false}, {"MM", local.tm_mon + 1, true}, {"M", local.tm_mon + 1, false},
      {"dd", local.tm_mday, true},           {"d", local.tm_mday, false},    {"HH", local.tm_hour, true},
      {"H", local.tm_hour, false},           {"mm", local.tm_min, true},     {"ss", local.tm_sec, true},
  };
  std::string out;
  out.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size();) {
    const Field* hit = nullptr;
    for (const Field& f : fields) {
      if (pattern.substr(i, f.name.size()) == f.name) {
        hit = &f;
        break;
      }
    }
    if (!hit) {
      out += pattern[i++];
      continue;
    }
    if (hit->padded && hit->value < 10) out += '0';
    out += std::to_string(hit->value);
    i += hit->name.size();
  }
  return out;
}

}  // namespace quorvane
