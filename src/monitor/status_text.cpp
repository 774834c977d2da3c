#include "monitor/status_text.h"

#include "core/local_time.h"

namespace quorvane {

std::string Monitor_StatusLine(const RowCounts& c, int minutes) {
  std::string line = " 共" + std::to_string(c.total) + "个宝贝->已收录: " + std::to_string(c.indexed) +
                     " 个->未收录: " + std::to_string(c.notIndexed) + " 个";
  if (c.failed > 0) line += "->失败: " + std::to_string(c.failed) + " 个";
  return line + "  正在监测->距下次查询还有: " + std::to_string(minutes) + " Min";
}

std::string Text_DateTime(std::chrono::system_clock::time_point t) { return formatLocalTime(t, "yyyy-M-d H:mm:ss"); }

}  // namespace quorvane
