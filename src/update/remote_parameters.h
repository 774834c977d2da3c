#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The fields of a parameter text, numbered from 0.
using ParameterFields = std::vector<std::string>;

inline constexpr std::string_view kParameterStartMarker = "开始喽";
inline constexpr std::string_view kParameterEndMarker = "结束喽";

// Every "|" ends a field (so "||" gives an empty one); the piece after the last
// "|" is a field only when it is not empty: "131|1|" has two fields.
ParameterFields ParameterFields_Split(std::string_view text);
// A field as text, or empty when the list is shorter.
std::string ParameterFields_At(const ParameterFields& fields, std::size_t index);
// A field read as a number (leading-integer rule); a missing field reads 0.
long long ParameterFields_Int(const ParameterFields& fields, std::size_t index);

// Reads a parameter page and cuts the parameter text out of it. Holds no data;
// ReadFields reaches the other operations through the virtual table.
class RemotePageReader {
 public:
  RemotePageReader() = default;
  RemotePageReader(const RemotePageReader&) = default;
  RemotePageReader& operator=(const RemotePageReader&) = default;
  virtual ~RemotePageReader() = default;

  // The parameter text of a page, and its split into fields; empty text (and
  // the fields left as they were) when the page gave no text holding a "|".
  virtual std::string ReadFields(std::string_view address, ParameterFields& fields, bool convert);
  // What stands between the markers. convert: the page is UTF-8; otherwise it is GBK.
  virtual std::string FetchMarkedText(std::string_view address, bool convert);
  // The text between the first start marker and the next end marker; empty
  // when either is missing.
  virtual std::string CutBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);
  virtual bool ContainsText(std::string_view text, std::string_view part);
};

// The shared instance.
RemotePageReader& remotePageReader();

// The INI cache of the parameter text. Keys and file name in one place.
inline constexpr const char* kIniFileName = "Config.ini";
inline constexpr const char* kIniSection = "peizhi";
inline constexpr const char* kIniParameterKey = "caishu";

// Config.ini beside the executable; where that folder cannot be written, the
// user's config folder (~/.config/quorvane).
std::filesystem::path Config_IniPath();
bool Config_WriteParameterText(std::string_view text);
std::string Config_ReadParameterText();
// Test seam: replaces the run directory and the user's config folder (empty paths: the real ones).
void setConfigFoldersForTesting(const std::filesystem::path& runDirectory,
                                const std::filesystem::path& userConfigDirectory);

// The version from which the parameters hand over to the updater window (this program is 1.3).
inline constexpr long long kUpdateVersion = 131;

// Reads the parameter pages once at start-up and acts on them: cache, service
// switch, version, then the ready presentation (showReady) and the unlocked
// panel on the named tab. The pages are fetched on a worker while the calling
// thread keeps the window responsive.
void Startup_ReadRemoteParameters(const std::function<void()>& showReady);

}  // namespace quorvane
