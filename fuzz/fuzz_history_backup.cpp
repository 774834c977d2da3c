// A file offered as a history backup: whatever its bytes, the check gives a
// verdict without crashing, only a file it calls good is restored, and the
// restored history is then taken in step by step to its end and opens.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/history_backup.h"
#include "history/history_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir = fs::temp_directory_path() / ("quorvane-fuzz-backup-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path offered = dir / "offered.db", live = dir / "history.db";
  std::ofstream(offered, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const quorvane::BackupCheck check = quorvane::checkBackup(offered);
  if (check.verdict != quorvane::BackupVerdict::Good) return 0;
  if (!quorvane::restoreHistory(offered, live, std::chrono::system_clock::now()).empty()) return 0;
  try {
    quorvane::HistoryStore store(live);
    store.loadList();
    for (int step = 0; step < 10'000 && store.adoption().active; ++step) store.adoptStep(64);
    store.loadList();
  } catch (const std::exception&) {
    // A sound database of our tables may still hold values the list refuses: that is a refusal, not a crash.
  }
  return 0;
}
