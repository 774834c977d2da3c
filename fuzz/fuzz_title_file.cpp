// A title file as a shop owner's editor might have saved it, through decoding
// and splitting: the pieces joined again must give back the decoded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/title_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = quorvane::decodeTitleFile(bytes);
  if (text.find('\0') != std::string::npos) std::abort();
  const auto pieces = quorvane::splitTitles(text);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += quorvane::LineSeparator;
    joined += pieces[i];
  }
  if (joined != text && joined + std::string(quorvane::LineSeparator) != text) std::abort();
  return 0;
}
