#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The fields of a parameter text, numbered from 0.
using ParameterFields = std::vector<std::string>;

// Where each fact stands in the second page's text (the fallback page has the same fields).
enum ParameterField : std::size_t {
  kFieldVersion = 0,        // the latest version, numbered as kVersionNumber
  kFieldServiceSwitch = 1,  // 0 switches the service off
  kFieldUpdateServer = 2,   // the update server, with a trailing "/"
  kFieldUpdateFolder = 3,   // the folder on it, with a trailing "/"
  kFieldManualPage = 8,     // the page to download the new version by hand
};
// The first page's only field: the tab the panel opens on.
inline constexpr std::size_t kFieldStartTab = 0;

inline constexpr std::string_view kParameterStartMarker = "开始喽";
inline constexpr std::string_view kParameterEndMarker = "结束喽";

// Every "|" ends a field (so "||" gives an empty one); the piece after the last
// "|" is a field only when it is not empty: "9|1|" has two fields.
ParameterFields splitParameterFields(std::string_view text);
// A field as text, or empty when the list is shorter.
std::string fieldText(const ParameterFields& fields, std::size_t index);
// A field read as a number (leading-integer rule); a missing field reads 0.
long long fieldNumber(const ParameterFields& fields, std::size_t index);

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

}  // namespace quorvane
