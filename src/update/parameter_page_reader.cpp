#include "update/parameter_page_reader.h"

#include "query/text.h"
#include "query/web_access.h"

namespace quorvane {

ParameterFields splitParameterFields(std::string_view text) {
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

std::string fieldText(const ParameterFields& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

long long fieldNumber(const ParameterFields& fields, std::size_t index) { return textToInt(fieldText(fields, index)); }

std::string RemotePageReader::ReadFields(std::string_view address, ParameterFields& fields, bool convert) {
  std::string text = FetchMarkedText(address, convert);
  if (!ContainsText(text, "|")) return {};
  fields = splitParameterFields(text);
  return text;
}

std::string RemotePageReader::FetchMarkedText(std::string_view address, bool convert) {
  WebRequest request;
  request.address = address;
  request.maxBytes = kParameterPageCap;
  const WebAnswer answer = webFetch(request);
  if (!answer.ok) return {};  // an error page is no parameter page
  const std::string text = convert ? sanitiseUtf8(answer.body) : gbkToUtf8(answer.body);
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

}  // namespace quorvane
