#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The update download: one file over HTTP/1.1 into "<target>.tmp", resumed
// with a byte range when that file is already there, renamed to the target
// only when it has exactly the announced size.
namespace quorvane {

// Figures shared between the download thread and the updater window's
// timers; each is read and written whole, without a lock.
struct DownloadProgress {
  std::atomic<std::int32_t> totalSize{0};
  std::atomic<std::int32_t> bytesDone{0};
  std::atomic<std::int32_t> elapsedSeconds{0};
  std::atomic<std::int32_t> bytesAtLastSample{0};
  std::atomic<std::int32_t> bytesInLastSecond{0};

  void reset() {
    totalSize = 0;
    bytesDone = 0;
    elapsedSeconds = 0;
    bytesAtLastSample = 0;
    bytesInLastSecond = 0;
  }
};

enum class DownloadResult : std::int32_t {
  Complete = 0,      // the temporary file had the announced size and now bears the target path
  SocketFailed = 1,  // no socket
  BindFailed = 2,
  ConnectFailed = 3,
  SendFailed = 4,    // the request could not be sent
  SizeMismatch = 5,  // no usable size, or the transfer ended at another; the temporary file is deleted
  NotAccepted = 6,   // the answer is no "HTTP/1.1 200" or "206" for this file
  BadAddress = 7,    // the address is none to connect to (checked before any connection)
  TimedOut = 8,      // the transfer ran past its deadline or the program is ending; the temporary file is kept
};

// No byte for this long fails a download (each wait for a piece), and no
// download runs longer than the overall deadline, however slowly a server sends.
inline constexpr std::int32_t kDownloadStallSeconds = 15;
inline constexpr std::int32_t kDownloadDeadlineSeconds = 20 * 60;

// Runs on the download thread, through the process-wide SocketClient.
// totalSize keeps its value until the answer's head is read; bytesDone
// follows every piece. Pieces after the first are written in batches of at
// least writeThreshold bytes.
DownloadResult Update_DownloadFile(std::string_view address, const std::string& targetPath,
                                   std::atomic<std::int32_t>& totalSize, std::atomic<std::int32_t>& bytesDone,
                                   std::int32_t writeThreshold);

// Test seams: how long the engine waits for each piece and for the whole
// download (whole seconds; 0 puts the defaults back).
void setDownloadReceiveTimeoutForTesting(std::int32_t seconds);
void setDownloadDeadlineForTesting(std::int32_t seconds);

}  // namespace quorvane
