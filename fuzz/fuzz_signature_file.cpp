// A signature file as any server on the way might answer: read it, and when it
// is accepted, it must be exactly one signature written as sign_update writes
// it, give or take white space around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/update_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto signature = quorvane::readSignatureFile(text);
  (void)quorvane::readPublicKey(text);
  if (!signature) return 0;
  if (size > quorvane::kSignatureFileCap) std::abort();
  std::string written = quorvane::signatureFileText(*signature);
  written.pop_back();  // the line break
  const std::size_t at = text.find(written);
  if (at == std::string_view::npos) std::abort();
  const std::string around = std::string(text.substr(0, at)) + std::string(text.substr(at + written.size()));
  if (around.find_first_not_of(" \t\r\n") != std::string::npos) std::abort();
  return 0;
}
