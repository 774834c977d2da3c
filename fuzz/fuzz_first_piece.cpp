// The head of a download answer, arriving in pieces of any size, for any
// resume offset. Checks what the engine relies on when a head is accepted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "update/download_protocol.h"

using quorvane::AnswerHeadReader;
using quorvane::HeadState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int64_t offset = input.ConsumeIntegralInRange<std::int64_t>(0, (std::int64_t{1} << 31) + 16);
  AnswerHeadReader reader(offset);
  std::string fed;
  while (input.remaining_bytes() > 0 && reader.state() == HeadState::Incomplete) {
    const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 8191));
    fed += piece;
    reader.feed(piece);
  }
  if (reader.state() != HeadState::Accepted) return 0;

  const std::string_view body = reader.bodyPart();
  const std::size_t headSize = fed.size() - body.size();
  const std::string_view headText = std::string_view(fed).substr(0, headSize);
  const bool sound =
      fed.ends_with(body) && headSize <= AnswerHeadReader::kMaxHeadSize && headText.starts_with("HTTP/1.1 20") &&
      headText.ends_with("\r\n\r\n") && headText.find("\r\n\r\n") == headSize - 4 && reader.status() >= 200 &&
      reader.status() <= 209 && (reader.bodyStart() == 0 || (reader.status() == 206 && reader.bodyStart() == offset)) &&
      reader.contentLength() >= 0 && reader.bodyStart() + reader.contentLength() <= AnswerHeadReader::kMaxFileSize;
  if (!sound) __builtin_trap();
  return 0;
}
