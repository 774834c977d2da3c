// A parameter page (UTF-8 or the GBK fallback) through the cut, the split and the field reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/text.h"
#include "update/remote_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorvane::RemotePageReader reader;
  for (const std::string& page : {quorvane::Text_SanitiseUtf8(bytes), quorvane::Text_GbkToUtf8(bytes)}) {
    const std::string text = reader.CutBetween(page, quorvane::kParameterStartMarker, quorvane::kParameterEndMarker);
    if (!reader.ContainsText(text, "|")) continue;
    const quorvane::ParameterFields fields = quorvane::ParameterFields_Split(text);
    for (std::size_t i = 0; i < 10; ++i) (void)quorvane::ParameterFields_Int(fields, i);
  }
  return 0;
}
