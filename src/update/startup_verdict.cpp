#include "update/startup_verdict.h"

#include "core/local_time.h"
#include "core/version.h"

namespace quorvane {
namespace {

// Only an explicit switch suspends the service: a text too short to hold one does not.
bool suspends(const ParameterFields& fields) {
  return fields.size() > kFieldServiceSwitch && fieldNumber(fields, kFieldServiceSwitch) == 0;
}

}  // namespace

std::string versionTextOf(long long number) {
  const long long patch = number % 10;
  std::string text = std::to_string(number / 100) + "." + std::to_string(number / 10 % 10);
  if (patch != 0) text += "." + std::to_string(patch);
  return text;
}

std::string monthDayTime(std::chrono::system_clock::time_point t) { return formatLocalTime(t, "MM-dd HH:mm"); }

std::string hourMinute(std::chrono::system_clock::time_point t) { return formatLocalTime(t, "H:mm"); }

StartupVerdict decideStartup(const StartupFacts& f) {
  StartupVerdict v;
  const StartupStep unlock = f.unlocked ? StartupStep::Keep : StartupStep::Unlock;
  if (!f.text.empty()) {
    // The service switch is tested before the version: a suspension wins.
    if (suspends(f.second)) {
      v.step = StartupStep::Suspend;
      return v;
    }
    const long long version = fieldNumber(f.second, kFieldVersion);
    if (isNewerVersion(version)) {
      // The package manager installs what the system's package brings; the
      // portable build updates itself.
      if (f.channel == UpdateChannel::SelfUpdate) {
        v.step = StartupStep::Update;
        return v;
      }
      v.notice = " 有新版本 V" + versionTextOf(version) + "，请通过系统的软件更新安装";
    }
    v.step = unlock;
    return v;
  }

  v.readAgain = true;  // the pages are read again every minute until they answer
  if (f.unlocked) return v;
  const std::string retry = "暂时连不上服务器，" + hourMinute(f.nextReading) + " 自动重试";
  // The last text read, while its service is on, stands in for the pages.
  if (!f.cached.text.empty() && !suspends(splitParameterFields(f.cached.text))) {
    v.step = StartupStep::Unlock;
    v.fromCache = true;
    v.notice = " 暂时连不上服务器，使用" +
               (f.cached.readAt ? " " + monthDayTime(*f.cached.readAt) + " 的参数" : std::string("上次保存的参数"));
    return v;
  }
  // Installed by the system: nothing to wait for before the work.
  if (f.channel == UpdateChannel::SystemPackage) {
    v.step = StartupStep::Unlock;
    v.notice = " " + retry;
    return v;
  }
  v.step = StartupStep::Keep;
  v.tellUnreachable = true;
  v.notice = " 面板已锁定：" + retry;
  return v;
}

}  // namespace quorvane
