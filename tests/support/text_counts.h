#pragma once
// Text made and counted in the message tests.
#include <cstddef>
#include <string>

namespace quorvane::testing {

inline std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// How often `piece` stands in `text`, not overlapping.
inline std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

}  // namespace quorvane::testing
