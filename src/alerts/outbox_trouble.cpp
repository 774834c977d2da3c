#include "alerts/outbox_trouble.h"

#include <chrono>

#include "core/local_time.h"
#include "core/outside_text.h"
#include "query/text.h"

namespace quorvane {
namespace {

std::string clockOf(std::int64_t wallMs) {
  return formatLocalTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(wallMs)), "HH:mm:ss");
}

}  // namespace

std::string storeFailureText(const std::string& why) {
  const std::string lower = asciiLower(why);
  std::string what = "历史库写不进去";
  if (lower.find("locked") != std::string::npos || lower.find("busy") != std::string::npos) {
    what = "历史库正被别的程序占用";
  } else if (lower.find("readonly") != std::string::npos || lower.find("read-only") != std::string::npos) {
    what = "历史库所在的磁盘只能读不能写";
  } else if (lower.find("full") != std::string::npos) {
    what = "磁盘满了";
  } else if (lower.find("no such table") != std::string::npos) {
    what = "历史库里没有提醒的待发队列（也许刚从旧备份恢复）";
  } else if (lower.find("unable to open") != std::string::npos) {
    what = "历史库打不开";
  }
  return why.empty() ? what : what + "（" + isolated(sanitiseUtf8(why)) + "）";
}

std::string outboxTroubleText(const OutboxTrouble& t) {
  if (!t.troubled()) return {};
  return "从 " + clockOf(t.sinceMs) + " 起提醒存不进待发队列：" + storeFailureText(t.why) + "。" +
         (t.held > 0 ? std::to_string(t.held) + " 条提醒先留在内存里，" : std::string()) + "正在重试。";
}

std::string troubleBeganLine(const OutboxTrouble& t) {
  return "提醒存不进待发队列：" + storeFailureText(t.why) + "，先留在内存里，正在重试";
}

std::string troubleOverLine(std::int64_t sinceMs, std::int64_t overMs) {
  return "提醒又能存进待发队列了（" + clockOf(sinceMs) + " 到 " + clockOf(overMs) + " 之间的提醒都已存好）";
}

}  // namespace quorvane
