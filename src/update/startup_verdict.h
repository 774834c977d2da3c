#pragma once

#include <chrono>
#include <string>

#include "update/ini_cache.h"
#include "update/parameter_page_reader.h"
#include "update/update_channel.h"

namespace quorvane {

// What one reading of the parameter pages leads to.
enum class StartupStep {
  Suspend,  // the service is switched off: the message, then the end of the program
  Update,   // a newer version: the updater window takes over
  Unlock,   // the panel is unlocked on the tab the first page names
  Keep,     // the panel stays as it is (already unlocked, or locked)
};

struct StartupVerdict {
  StartupStep step = StartupStep::Keep;
  // The message pane's text after the step; empty: the ready text (or, for
  // Keep, whatever it shows).
  std::string notice;
  bool readAgain = false;        // the pages are read again in a minute
  bool tellUnreachable = false;  // "无法连接到服务器!部分功能可能无法使用", the first time only
  bool fromCache = false;        // acting on the cached text, not on a fresh one
};

struct StartupFacts {
  ParameterFields first;   // the first page's fields, as read now
  ParameterFields second;  // the second (or fallback) page's fields, as read now
  std::string text;        // the parameter text read now; empty when none came
  CachedParameters cached;
  UpdateChannel channel = UpdateChannel::SelfUpdate;
  bool unlocked = false;  // an earlier reading unlocked the panel
  std::chrono::system_clock::time_point nextReading;
};

// The rule for one reading: a fresh text is acted on; without one, a cached
// text whose service is on is acted on as if fresh (its version aside: an
// update is offered only from the pages themselves); a package build never
// locks for want of a page; otherwise the panel stays locked.
StartupVerdict decideStartup(const StartupFacts& facts);

// "1.3" for 130, "1.3.1" for 131, as the caption writes versions.
std::string versionTextOf(long long number);
// Local time as "11-14 09:30".
std::string monthDayTime(std::chrono::system_clock::time_point t);
// Local time as "9:30".
std::string hourMinute(std::chrono::system_clock::time_point t);

}  // namespace quorvane
