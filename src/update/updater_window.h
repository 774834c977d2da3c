#pragma once

#include <chrono>
#include <string>

namespace quorvane {

// The updater window's routines. They reach the window only through the
// window services (Win::更新窗口); the download runs on its own worker.
void Update_WindowCreated();
void Update_StartDownload();
void Update_DownloadThread();
void Update_ResetWindow();
void Update_ReportResult(int result);
void Update_SpeedTick();
void Update_CompletionTick();

// Test seam: the folder the archive is downloaded to and unpacked in (the
// process's current folder unless set).
void setUpdateFolderForTesting(const std::string& folder);

}  // namespace quorvane
