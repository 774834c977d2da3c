// A title file as a shop owner's editor might have saved it, through decoding
// and splitting: the text is valid UTF-8, no title holds a line end or is
// blank, and the titles stand in the text in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/title_file.h"
#include "query/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = quorvane::decodeTitleFile(bytes);
  if (!text) return 0;
  if (text->find('\0') != std::string::npos || !quorvane::isValidUtf8(*text)) std::abort();
  std::size_t at = 0;
  for (const std::string& title : quorvane::splitTitles(*text)) {
    if (title.find_first_of("\r\n") != std::string::npos || quorvane::trimText(title).empty()) std::abort();
    at = text->find(title, at);
    if (at == std::string::npos) std::abort();
    at += title.size();
  }
  return 0;
}
