#include "update/updater_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "query/text.h"

namespace quorvane {
namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::vector<std::string_view> splitAtSlash(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find('/', start);
    pieces.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

constexpr std::size_t kTargetLimit = 46;  // GBK bytes
constexpr std::size_t kTargetPrefix = 20;

}  // namespace

std::string kbText(std::int64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(static_cast<float>(bytes / 1024.0)));
  return buffer;
}

UpdateTarget Update_PrepareTarget(std::string_view downloadAddress, std::string_view currentFolder) {
  const std::vector<std::string_view> pieces = splitAtSlash(downloadAddress);
  UpdateTarget t;
  if (pieces.size() > 2) t.sourceText = pieces[2];
  t.fileName = pieces.back();
  t.targetPath = std::string(currentFolder) + "/" + t.fileName;
  return t;
}

std::string targetCaption(const UpdateTarget& target) {
  if (gbkLength(target.targetPath) <= kTargetLimit) return "下载到:" + target.targetPath;
  // Keep whole characters whose GBK form fits in the first 20 bytes.
  std::string prefix;
  std::size_t gbkBytes = 0, pos = 0;
  while (pos < target.targetPath.size()) {
    std::size_t len = 1;
    while (pos + len < target.targetPath.size() &&
           (static_cast<unsigned char>(target.targetPath[pos + len]) & 0xC0) == 0x80) {
      ++len;
    }
    const std::string_view ch(target.targetPath.data() + pos, len);
    const std::size_t chBytes = gbkLength(ch);
    if (gbkBytes + chBytes > kTargetPrefix) break;
    prefix.append(ch);
    gbkBytes += chBytes;
    pos += len;
  }
  return "下载到:" + prefix + ".../" + target.fileName;
}

std::string sourceCaption(const UpdateTarget& target) { return target.fileName + " (来自 " + target.sourceText + " )"; }

SpeedCaptions advanceSpeedSample(SpeedSample& s, std::int64_t total, std::int64_t done) {
  s.elapsedSeconds += 1;
  s.bytesInLastSecond = s.bytesAtLastSample == 0 ? done : done - s.bytesAtLastSample;
  s.bytesAtLastSample += s.bytesInLastSecond;

  SpeedCaptions c;
  c.size = "文件大小:" + kbText(total) + "KB";
  c.done = "已下载:" + kbText(done) + "KB 总共(" + std::to_string(s.elapsedSeconds) + "秒)";
  c.speed = "下载速度:" + std::to_string(floorDiv(s.bytesInLastSecond, 1024)) + "KB/秒";
  const auto average =
      static_cast<std::int64_t>(std::floor(static_cast<double>(done) / 1024.0 / static_cast<double>(s.elapsedSeconds)));
  c.average = "平均速度:" + std::to_string(average) + "KB/秒";
  // Nothing received yet, or the figures running backwards, give no remaining time.
  const std::int64_t remaining =
      average <= 0 ? 0 : std::max<std::int64_t>(0, floorDiv(floorDiv(total - done, average), 1024));
  c.remaining = "剩余时间:" + std::to_string(remaining) + " 秒";
  return c;
}

int downloadPercent(std::int64_t total, std::int64_t done) {
  const std::int64_t hundredth = total / 100;
  if (hundredth == 0) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(done / hundredth, 0, 100));
}

std::string percentCaption(int percent) { return "已完成:" + std::to_string(percent) + "%"; }

std::string stageCaption(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::Checking:
      return "正在校验...";
    case UpdateStage::Refused:
      return "校验失败";
    case UpdateStage::DownloadFailed:
      return "下载失败";
    case UpdateStage::UnpackFailed:
      return "解压失败";
  }
  return {};
}

std::string completionCaption(std::int64_t done, std::int64_t elapsedSeconds) {
  return "已下载:" + kbText(done) + "KB 总共( " + std::to_string(elapsedSeconds) + " 秒)";
}

}  // namespace quorvane
