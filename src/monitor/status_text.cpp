#include "monitor/status_text.h"

#include <cstdio>
#include <ctime>

namespace quorvane {

std::string Monitor_StatusLine(const RowCounts& c, int minutes) {
  std::string line = " 共" + std::to_string(c.total) + "个宝贝->已收录: " + std::to_string(c.indexed) +
                     " 个->未收录: " + std::to_string(c.notIndexed) + " 个";
  if (c.failed > 0) line += "->失败: " + std::to_string(c.failed) + " 个";
  return line + "  正在监测->距下次查询还有: " + std::to_string(minutes) + " Min";
}

std::string Text_DateTime(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d-%d-%d %d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

}  // namespace quorvane
