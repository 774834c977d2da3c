#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// A byte count in kilobytes as "%.6g" of a single-precision number: 1536 -> 1.5, 2048 -> 2.
std::string kbText(std::int64_t bytes);

// Where the archive comes from and goes to, from its download address.
struct UpdateTarget {
  std::string sourceText;  // the server part as written in the address
  std::string fileName;    // the last piece of the address
  std::string targetPath;  // current folder + "/" + file name
};
UpdateTarget Update_PrepareTarget(std::string_view downloadAddress, std::string_view currentFolder);

// "下载到:" and the target path; a path longer than 46 GBK bytes shows its first
// 20 bytes (never half a character), ".../" and the file name.
std::string targetCaption(const UpdateTarget& target);
// The file name and its source: "m_update.zip (来自 host:port )".
std::string sourceCaption(const UpdateTarget& target);

// The speed figures kept between one-second ticks.
struct SpeedSample {
  std::int64_t elapsedSeconds = 0;
  std::int64_t bytesAtLastSample = 0;
  std::int64_t bytesInLastSecond = 0;
};

struct SpeedCaptions {
  std::string size;       // 标签10
  std::string done;       // 标签11
  std::string speed;      // 标签1
  std::string average;    // 标签3
  std::string remaining;  // 标签9
};

// One second's tick: advances the sample and gives the captions.
SpeedCaptions advanceSpeedSample(SpeedSample& sample, std::int64_t total, std::int64_t done);

// The percentage shown every 100 ms (0 while the total is under 100 bytes).
int downloadPercent(std::int64_t total, std::int64_t done);
std::string percentCaption(int percent);

// What the updater is doing once the bytes are in, or how it ended; shown in
// place of the percentage, so a refused archive never shows "已完成:100%".
enum class UpdateStage { Checking, Refused, DownloadFailed, UnpackFailed };
std::string stageCaption(UpdateStage stage);
// The live figures of the last second, stopped at the end of the transfer.
inline constexpr std::string_view kStoppedSpeedCaption = "下载速度:0KB/秒";
inline constexpr std::string_view kStoppedRemainingCaption = "剩余时间:0 秒";
std::string completionCaption(std::int64_t done, std::int64_t elapsedSeconds);

}  // namespace quorvane
