#include "update/updater_texts.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UpdaterCaptions, kilobyteText) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0"}, {1536, "1.5"}, {2048, "2"}, {1000, "0.976562"}, {1024 * 1024 * 300, "307200"}, {123456789, "120563"}};
  for (const Case& c : cases) EXPECT_EQ(kbText(c.bytes), c.text) << c.bytes;
}

TEST(UpdaterCaptions, speedTickFigures) {
  struct Case {
    const char* name;
    SpeedSample before;
    std::int64_t total, done;
    SpeedCaptions expected;
  } cases[] = {
      {"first tick, nothing received",
       {},
       0,
       0,
       {"文件大小:0KB", "已下载:0KB 总共(1秒)", "下载速度:0KB/秒", "平均速度:0KB/秒", "剩余时间:0 秒"}},
      {"first tick with 1536 bytes",
       {},
       1024 * 1024,
       1536,
       {"文件大小:1024KB", "已下载:1.5KB 总共(1秒)", "下载速度:1KB/秒", "平均速度:1KB/秒", "剩余时间:1022 秒"}},
      {"third second",
       {2, 204800, 102400},
       1024 * 1024,
       409600,
       {"文件大小:1024KB", "已下载:400KB 总共(3秒)", "下载速度:200KB/秒", "平均速度:133KB/秒", "剩余时间:4 秒"}},
      {"done beyond total never shows negative time",
       {1, 2048, 2048},
       1024,
       4096,
       {"文件大小:1KB", "已下载:4KB 总共(2秒)", "下载速度:2KB/秒", "平均速度:2KB/秒", "剩余时间:0 秒"}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    const SpeedCaptions got = advanceSpeedSample(c.before, c.total, c.done);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.done, c.expected.done);
    EXPECT_EQ(got.speed, c.expected.speed);
    EXPECT_EQ(got.average, c.expected.average);
    EXPECT_EQ(got.remaining, c.expected.remaining);
  }
}

TEST(UpdaterCaptions, percentAndCompletion) {
  EXPECT_EQ(downloadPercent(99, 99), 0) << "a total under 100 bytes keeps 0 %";
  EXPECT_EQ(downloadPercent(1000, 500), 50);
  EXPECT_EQ(downloadPercent(1099, 1090), 100) << "reaches 100 before the last bytes";
  EXPECT_EQ(downloadPercent(199, 199), 100) << "never beyond 100";
  EXPECT_EQ(percentCaption(37), "已完成:37%");
  EXPECT_EQ(completionCaption(1536, 7), "已下载:1.5KB 总共( 7 秒)");
  EXPECT_EQ(stageCaption(UpdateStage::Refused), "校验失败");
}

TEST(UpdaterCaptions, targetAndSource) {
  const UpdateTarget t = Update_PrepareTarget("http://127.0.0.1:8080/soft/zujian/m_update.zip", "/home/店主");
  EXPECT_EQ(t.sourceText, "127.0.0.1:8080");
  EXPECT_EQ(t.fileName, "m_update.zip");
  EXPECT_EQ(t.targetPath, "/home/店主/m_update.zip");
  EXPECT_EQ(sourceCaption(t), "m_update.zip (来自 127.0.0.1:8080 )");

  auto caption = [](const std::string& folder) {
    return targetCaption(Update_PrepareTarget("http://h/zujian/m_update.zip", folder));
  };
  const std::string folder33(33, 'a');  // + "/m_update.zip" = 46 bytes
  EXPECT_EQ(caption(folder33), "下载到:" + folder33 + "/m_update.zip");
  const std::string folder34(34, 'a');  // 47 bytes: shortened
  EXPECT_EQ(caption(folder34), "下载到:" + std::string(20, 'a') + ".../m_update.zip");
  // Counted in GBK bytes and cut on a character boundary: 19 ASCII bytes + a 2-byte character would be 21.
  EXPECT_EQ(caption(std::string(19, 'b') + "店店店店店店店店店店店店店店"),
            "下载到:" + std::string(19, 'b') + ".../m_update.zip");
  EXPECT_EQ(caption("/店主的文件夹/店主的文件夹/店主的文件夹/店主"), "下载到:/店主的文件夹/店主的.../m_update.zip");
}

}  // namespace
}  // namespace quorvane
