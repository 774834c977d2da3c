#include "update/remote_parameters.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>

#include "core/addresses.h"
#include "core/maker.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/text.h"
#include "query/wait.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::mutex g_foldersMutex;
fs::path g_runDirectoryForTesting;
fs::path g_userConfigForTesting;

fs::path runDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path userConfigDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "quorvane";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "quorvane";
  return fs::temp_directory_path() / "quorvane";
}

bool writableFolderFor(const fs::path& folder, const fs::path& file) {
  if (::access(folder.c_str(), W_OK) != 0) return false;
  std::error_code ec;
  return !fs::exists(file, ec) || ::access(file.c_str(), W_OK) == 0;
}

}  // namespace

// ---- fields ----

ParameterFields ParameterFields_Split(std::string_view text) {
  ParameterFields fields;
  for (;;) {
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, bar));
    text.remove_prefix(bar + 1);
  }
  if (!text.empty()) fields.emplace_back(text);
  return fields;
}

std::string ParameterFields_At(const ParameterFields& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

long long ParameterFields_Int(const ParameterFields& fields, std::size_t index) {
  return Text_ToInt(ParameterFields_At(fields, index));
}

// ---- the page reader ----

std::string RemotePageReader::ReadFields(std::string_view address, ParameterFields& fields, bool convert) {
  std::string text = FetchMarkedText(address, convert);
  if (!ContainsText(text, "|")) return {};
  fields = ParameterFields_Split(text);
  return text;
}

std::string RemotePageReader::FetchMarkedText(std::string_view address, bool convert) {
  WebRequest request;
  request.address = address;
  const WebAnswer answer = Web_Fetch(request);
  if (!answer.ok) return {};  // an error page is no parameter page
  const std::string text = convert ? Text_SanitiseUtf8(answer.body) : Text_GbkToUtf8(answer.body);
  return CutBetween(text, kParameterStartMarker, kParameterEndMarker);
}

std::string RemotePageReader::CutBetween(std::string_view text, std::string_view startMarker,
                                         std::string_view endMarker) {
  return TextBetween::Cut(text, startMarker, endMarker);
}

bool RemotePageReader::ContainsText(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

RemotePageReader& remotePageReader() {
  static RemotePageReader reader;
  return reader;
}

// ---- the INI cache ----

fs::path Config_IniPath() {
  fs::path run, user;
  {
    std::lock_guard lock(g_foldersMutex);
    run = g_runDirectoryForTesting.empty() ? runDirectory() : g_runDirectoryForTesting;
    user = g_userConfigForTesting.empty() ? userConfigDirectory() : g_userConfigForTesting;
  }
  const fs::path beside = run / kIniFileName;
  return writableFolderFor(run, beside) ? beside : user / kIniFileName;
}

bool Config_WriteParameterText(std::string_view text) {
  const fs::path path = Config_IniPath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  CSimpleIniA ini;
  ini.SetUnicode(true);
  ini.SetMultiLine(true);      // a text with line breaks comes back whole
  ini.LoadFile(path.c_str());  // keeps whatever else the file holds; a missing file is fine
  ini.SetValue(kIniSection, kIniParameterKey, std::string(text).c_str());
  return ini.SaveFile(path.c_str(), false) == SI_OK;
}

std::string Config_ReadParameterText() {
  CSimpleIniA ini;
  ini.SetUnicode(true);
  ini.SetMultiLine(true);
  if (ini.LoadFile(Config_IniPath().c_str()) != SI_OK) return {};
  const char* value = ini.GetValue(kIniSection, kIniParameterKey, "");
  return value ? value : "";
}

void setConfigFoldersForTesting(const fs::path& runDirectory, const fs::path& userConfigDirectory) {
  std::lock_guard lock(g_foldersMutex);
  g_runDirectoryForTesting = runDirectory;
  g_userConfigForTesting = userConfigDirectory;
}

// ---- start-up ----

namespace {

struct PageReading {
  ParameterFields first;
  ParameterFields second;
  std::string text;  // the second page's parameter text, or the fallback page's
};

PageReading readPages(const Addresses& a) {
  PageReading r;
  RemotePageReader& reader = remotePageReader();
  reader.ReadFields(a.paramPage1, r.first, true);
  r.text = reader.ReadFields(a.paramPage2, r.second, true);
  if (r.text.empty()) r.text = reader.ReadFields(a.fallbackPage, r.second, false);
  return r;
}

// The pages are read on a worker; the calling thread keeps the window painting
// and answering until the worker hands the result back.
PageReading readPagesPumping() {
  struct Job {
    Addresses addresses;
    PageReading reading;
    std::atomic<bool> done{false};
  };
  auto job = std::make_shared<Job>();
  job->addresses = addresses();
  startWorker([job] {
    job->reading = readPages(job->addresses);
    job->done.store(true, std::memory_order_release);
  });
  while (!job->done.load(std::memory_order_acquire)) {
    const auto before = std::chrono::steady_clock::now();
    Wait_Pumping(5'000);
    // A wait cut short (the event loop is quitting) must not spin.
    if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return std::move(job->reading);
}

}  // namespace

void Startup_ReadRemoteParameters(const std::function<void()>& showReady) {
  const PageReading r = readPagesPumping();
  WindowServices& s = services();

  // The cache is refreshed before any field is acted on, also with an empty text.
  Config_WriteParameterText(r.text);

  if (r.text.empty()) {
    s.messageBox("无法连接到服务器!部分功能可能无法使用", kMbExclamation, "提示");
    return;  // the panel stays locked
  }
  // Only an explicit switch suspends the service: a text too short to hold one does not.
  if (r.second.size() > 1 && ParameterFields_Int(r.second, 1) == 0) {
    s.messageBox(std::string("软件已暂停服务!如有疑问请联系QQ：") + kContactNumbers, kMbExclamation, "提示");
    s.exitProcess(0);
    return;
  }
  if (ParameterFields_Int(r.second, 0) >= kUpdateVersion) {
    s.loadUpdaterWindowModal();
    return;
  }
  if (showReady) showReady();
  s.setEnabled(Ctl::选择夹1, true);
  const long long tab = ParameterFields_Int(r.first, 0);
  s.setCurrentTab(Ctl::选择夹1, static_cast<int>(std::clamp<long long>(tab, INT_MIN, INT_MAX)));
}

}  // namespace quorvane
