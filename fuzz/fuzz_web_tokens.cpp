// The token file as anyone with a text editor might leave it: a file that is
// read gives back exactly what it held when written again, and every token in
// it has a name the commands accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/web_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = quorvane::parseTokenFile(text);
  if (!tokens) return 0;
  for (const quorvane::WebToken& t : *tokens) {
    if (!quorvane::tokenNameProblem(t.name).empty()) std::abort();
  }
  if (quorvane::parseTokenFile(quorvane::tokenFileText(*tokens)) != tokens) std::abort();
  return 0;
}
