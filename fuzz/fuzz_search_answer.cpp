// A search answer as the site might send it, through decoding and the verdict.
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/inclusion_check.h"
#include "query/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorvane::WebAnswer answer;
  answer.ok = true;
  answer.status = 200;
  answer.body = quorvane::sanitiseUtf8(bytes);
  const quorvane::SearchOutcome outcome = quorvane::classifySearchAnswer(answer);
  (void)quorvane::textToInt(outcome.countText);
  (void)quorvane::big5ToSimplified(bytes);
  return 0;
}
