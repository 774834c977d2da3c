#include "update/updater_window.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "core/addresses.h"
#include "core/shutdown.h"
#include "core/user_folders.h"
#include "core/version.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/wait.h"
#include "update/download_engine.h"
#include "update/ini_cache.h"
#include "update/parameter_page_reader.h"
#include "update/unpack.h"
#include "update/update_signature.h"
#include "update/updater_texts.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr Win kWin = Win::更新窗口;
constexpr std::int32_t kWriteThreshold = 20480;
constexpr const char* kArchiveName = "m_update.zip";
constexpr const char* kUpdaterProgram = "m_update.exe";
// How long the updater program has to end this one before the manual page is offered.
constexpr std::int64_t kHandOverMicroseconds = 3'000'000;

// The window's state. The addresses are written on the window thread before
// the download thread starts; the download's own result is handed back through
// the atomics.
struct UpdaterState {
  std::mutex mutex;
  std::string manualPage;
  std::string downloadAddress;
  std::string folderOverride;
  std::atomic<bool> downloadEnded{false};
  std::atomic<int> downloadResult{-1};
  int attempts = 0;  // window thread only: a damaged archive is fetched once more
};

UpdaterState& state() {
  static UpdaterState s;
  return s;
}

DownloadProgress& progress() {
  static DownloadProgress p;
  return p;
}

std::string currentFolder() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().folderOverride.empty()) return state().folderOverride;
  }
  return workingFolder(runDirectory()).string();
}

fs::path inFolder(const char* name) { return fs::path(currentFolder()) / name; }

std::string manualPage() {
  std::lock_guard lock(state().mutex);
  return state().manualPage;
}

// Shorter parameter texts may name no manual page: then there is nothing to open.
void openManualPage() {
  const std::string page = manualPage();
  if (!page.empty()) services().openUrl(page);
}

std::string downloadAddress() {
  std::lock_guard lock(state().mutex);
  return state().downloadAddress;
}

void stopTimers() {
  services().setTimerPeriod(Ctl::时钟1, 0, kWin);
  services().setTimerPeriod(Ctl::时钟2, 0, kWin);
}

// The transfer is over: the figures of its last second stop, and the stage
// takes the percentage's place.
void showStage(UpdateStage stage) {
  WindowServices& s = services();
  stopTimers();
  s.setText(Ctl::标签1, kStoppedSpeedCaption, kWin);
  s.setText(Ctl::标签9, kStoppedRemainingCaption, kWin);
  s.setText(Ctl::标签4, stageCaption(stage), kWin);
  if (stage != UpdateStage::Checking) s.setPicture(Ctl::图片框1, Picture::None, kWin);
}

// An archive whose signature does not prove it is the maker's is deleted
// unopened, and the user is sent to the manual page.
void refuseUnprovedArchive(const std::string& archivePath) {
  std::error_code ec;
  fs::remove(archivePath, ec);
  showStage(UpdateStage::Refused);
  services().messageBox("更新文件校验失败，请手动下载更新", kMbExclamation, "信息提示:");
  openManualPage();
  services().exitProcess(0);
}

// Without the fields the download needs, the user is sent to the manual page.
void reportMissingFields() {
  services().messageBox(manualPage().empty()
                            ? "更新信息不完整，暂时无法自动更新。\r\n请稍后重新打开软件再试。"
                            : "更新信息不完整，暂时无法自动更新。\r\n已为您打开最新版的下载网址，请手动下载。",
                        kMbExclamation, "提示");
  openManualPage();
  services().exitProcess(0);
}

// The update failed in the end: the user is sent to the manual page.
void reportFailure(UpdateStage stage, const char* text) {
  showStage(stage);
  services().messageBox(text, kMbExclamation, "信息提示:");
  openManualPage();
  services().exitProcess(0);
}

// Runs a long step (reading or unpacking the archive) on a worker while the
// window keeps painting; false when the program ended meanwhile.
template <class R>
std::optional<R> offTheWindowThread(std::function<R()> step) {
  return runPumping<R>(std::move(step));
}

}  // namespace

void setUpdateFolderForTesting(const std::string& folder) {
  std::lock_guard lock(state().mutex);
  state().folderOverride = folder;
}

void Update_WindowCreated() {
  state().attempts = 0;
  ParameterFields fields;
  const std::string cached = readCachedParameterText();
  if (!cached.empty()) {
    fields = splitParameterFields(cached);
  } else {
    const Addresses a = addresses();
    const std::optional<ParameterFields> read = offTheWindowThread<ParameterFields>([a] {
      ParameterFields f;
      if (remotePageReader().ReadFields(a.paramPage2, f, true).empty()) {
        remotePageReader().ReadFields(a.fallbackPage, f, false);
      }
      return f;
    });
    if (!read) return;
    fields = *read;
  }

  if (!isNewerVersion(fieldNumber(fields, kFieldVersion))) {
    services().loadMainWindowModal();
    services().destroyWindow(kWin);
    return;
  }
  {
    std::lock_guard lock(state().mutex);
    // Anything but a web address counts as no manual page: it is never opened.
    const std::string page = fieldText(fields, kFieldManualPage);
    state().manualPage = isBrowserAddress(page) ? page : "";
  }
  const fs::path updater = fs::path(currentFolder()) / kUpdaterProgram;
  std::error_code ec;
  if (fs::exists(updater, ec)) {
    services().startProgram(updater.string());
    return;
  }
  if (fields.size() <= kFieldUpdateFolder || fieldText(fields, kFieldUpdateServer).empty()) {
    reportMissingFields();
    return;
  }
  {
    std::lock_guard lock(state().mutex);
    state().downloadAddress =
        fieldText(fields, kFieldUpdateServer) + fieldText(fields, kFieldUpdateFolder) + "zujian/" + kArchiveName;
  }
  Update_StartDownload();
}

void Update_StartDownload() {
  Update_ResetWindow();
  // Only this download's own archive may ever be unpacked: one left from an
  // earlier run goes before a byte is fetched.
  std::error_code ec;
  fs::remove(inFolder(kArchiveName), ec);
  state().downloadEnded = false;
  state().downloadResult = -1;
  ++state().attempts;
  startWorker(Update_DownloadThread);
}

void Update_ResetWindow() {
  WindowServices& s = services();
  s.setTimerPeriod(Ctl::时钟1, 1000, kWin);
  s.setTimerPeriod(Ctl::时钟2, 100, kWin);
  s.setVisible(Ctl::图片框1, true, kWin);
  s.setVisible(Ctl::标签8, false, kWin);
  s.setPicture(Ctl::图片框1, Picture::Downloading, kWin);
  progress().reset();
  s.setProgress(Ctl::进度条1, 0, kWin);
}

void Update_DownloadThread() {
  const UpdateTarget target = Update_PrepareTarget(downloadAddress(), currentFolder());
  services().setText(Ctl::标签7, targetCaption(target), kWin);
  services().setText(Ctl::标签2, sourceCaption(target), kWin);
  const DownloadResult result = Update_DownloadFile(downloadAddress(), target.targetPath, progress().totalSize,
                                                    progress().bytesDone, kWriteThreshold);
  state().downloadResult = static_cast<int>(result);
  state().downloadEnded = true;
  Update_ReportResult(static_cast<int>(result));
}

void Update_ReportResult(int result) {
  if (result <= 0) return;
  reportFailure(UpdateStage::DownloadFailed, "下载失败!请手动下载更新");
}

void Update_SpeedTick() {
  DownloadProgress& p = progress();
  SpeedSample sample{p.elapsedSeconds.load(), p.bytesAtLastSample.load(), p.bytesInLastSecond.load()};
  const SpeedCaptions c = advanceSpeedSample(sample, p.totalSize.load(), p.bytesDone.load());
  p.elapsedSeconds = static_cast<std::int32_t>(sample.elapsedSeconds);
  p.bytesAtLastSample = static_cast<std::int32_t>(sample.bytesAtLastSample);
  p.bytesInLastSecond = static_cast<std::int32_t>(sample.bytesInLastSecond);
  WindowServices& s = services();
  s.setText(Ctl::标签10, c.size, kWin);
  s.setText(Ctl::标签11, c.done, kWin);
  s.setText(Ctl::标签1, c.speed, kWin);
  s.setText(Ctl::标签3, c.average, kWin);
  s.setText(Ctl::标签9, c.remaining, kWin);
}

void Update_CompletionTick() {
  WindowServices& s = services();
  DownloadProgress& p = progress();
  // Nothing is done on a file that merely exists: only this download's own
  // result counts, whatever the percentage shows (a tiny archive never shows 100).
  const bool complete = state().downloadEnded && state().downloadResult == static_cast<int>(DownloadResult::Complete);
  const int percent = complete ? 100 : downloadPercent(p.totalSize.load(), p.bytesDone.load());
  s.setText(Ctl::标签4, percentCaption(percent), kWin);
  s.setProgress(Ctl::进度条1, percent, kWin);
  if (!complete) return;
  showStage(UpdateStage::Checking);

  const std::string archive = inFolder(kArchiveName).string();
  const std::string folder = currentFolder();
  // Every entry is read and its checksum proved before anything is unpacked.
  const std::optional<UnpackResult> checked =
      offTheWindowThread<UnpackResult>([archive] { return checkArchive(archive); });
  if (!checked) return;  // the program is ending
  if (!checked->ok) {
    std::error_code ec;
    fs::remove(archive, ec);
    fs::remove(archive + ".tmp", ec);
    // A damaged archive (cut, spliced, garbled) is fetched once more from the start.
    if (state().attempts < 2) {
      Update_StartDownload();
      return;
    }
    reportFailure(UpdateStage::DownloadFailed, "下载失败!请手动下载更新");
    return;
  }
  // With a key built in, the archive must be the maker's own before anything
  // in it is opened (fetched off the window thread).
  const std::string address = downloadAddress();
  const std::optional<bool> signedByMaker =
      offTheWindowThread<bool>([archive, address] { return checkUpdateSignature(archive, address); });
  if (!signedByMaker) return;
  if (!*signedByMaker) {
    refuseUnprovedArchive(archive);
    return;
  }

  s.setText(Ctl::标签4, percentCaption(100), kWin);
  s.setText(Ctl::标签11, completionCaption(p.bytesDone.load(), p.elapsedSeconds.load()), kWin);
  s.setPicture(Ctl::图片框1, Picture::Done, kWin);
  s.setVisible(Ctl::标签8, true, kWin);

  const std::optional<UnpackResult> unpacked =
      offTheWindowThread<UnpackResult>([archive, folder] { return unpackArchive(archive, folder); });
  if (!unpacked) return;
  if (!unpacked->ok) {
    // The archive stays for a later try; nothing half unpacked is started.
    s.setVisible(Ctl::标签8, false, kWin);
    reportFailure(UpdateStage::UnpackFailed, "更新文件解压失败，请手动下载更新");
    return;
  }
  std::error_code ec;
  fs::remove(archive, ec);
  if (s.startProgram(inFolder(kUpdaterProgram).string())) {
    // The updater ends this program as it starts; the fallback below is for an
    // updater that did not.
    Wait_Pumping(kHandOverMicroseconds);
    if (shutdownRequested()) return;
  }
  openManualPage();
  s.messageBox("自动更新失败！刚刚打开的是最新版的下载网址\r\n请手动下载，之后卸载旧版，安装新版", kMbExclamation,
               "提示");
  s.exitProcess(0);
}

}  // namespace quorvane
