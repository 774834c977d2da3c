// A parameter page (UTF-8 or the GBK fallback) through the cut, the split and the field reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/text.h"
#include "update/parameter_page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorvane::RemotePageReader reader;
  for (const std::string& page : {quorvane::sanitiseUtf8(bytes), quorvane::gbkToUtf8(bytes)}) {
    const std::string text = reader.CutBetween(page, quorvane::kParameterStartMarker, quorvane::kParameterEndMarker);
    if (!reader.ContainsText(text, "|")) continue;
    const quorvane::ParameterFields fields = quorvane::splitParameterFields(text);
    for (std::size_t i = 0; i < 10; ++i) (void)quorvane::fieldNumber(fields, i);
  }
  return 0;
}
