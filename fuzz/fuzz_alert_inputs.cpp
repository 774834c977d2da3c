// What comes from outside the alerts: a robot's answer, a hand-written
// alerts.ini, an outbox row. None may crash; settings read back as written;
// a row read back splits into messages that each fit the limit and carry
// the whole event once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alerts/alert_message.h"
#include "alerts/alert_settings.h"
#include "alerts/message_plan.h"
#include "alerts/robot_answer.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ChannelType t : kChannelTypes) {
    for (const long status : {200L, 400L, 429L, 503L}) judgeRobotAnswer(t, status, text);
  }
  if (const std::optional<Event> event = eventFromJson(text)) {
    for (const std::size_t limit : {std::size_t{256}, kWeComTextLimit}) {
      int finished = 0;
      for (const PlannedMessage& m : planMessages({*event}, limit)) {
        if (m.text.size() > limit) std::abort();
        finished += static_cast<int>(m.finishes.size());
      }
      if (finished != 1) std::abort();
    }
  }
  const ReadAlertSettings read = parseAlertSettings(text);
  const ReadAlertSettings again = parseAlertSettings(alertSettingsText(read.settings));
  if (!(again.settings == read.settings) || !again.problems.empty()) std::abort();
  return 0;
}
