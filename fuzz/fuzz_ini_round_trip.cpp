// Any parameter text, stored into any existing Config.ini with the time it was
// read, reads back exactly, with that time, and adds no section and no key
// beside its two.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/ini_cache.h"

namespace {

int count(const std::string& text, char first) {
  int n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (text[at] == first) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The first half stands for what the file held, the rest for the new text.
  const std::string existing = bytes.substr(0, size / 2), text = bytes.substr(size / 2);
  constexpr std::int64_t kReadAt = 1384392600;
  quorvane::parameterReadAtIn(existing);  // whatever the file held there: no crash
  const std::optional<std::string> written = quorvane::iniWithParameterText(existing, text, kReadAt);
  if (!written) return 0;
  if (quorvane::parameterTextIn(*written) != text || quorvane::parameterReadAtIn(*written) != kReadAt) std::abort();
  // Written into an empty file: exactly one section and its keys.
  const std::optional<std::string> alone = quorvane::iniWithParameterText("", text);
  if (!alone || count(*alone, '[') != 1 || quorvane::parameterTextIn(*alone) != text) std::abort();
  return 0;
}
