#pragma once

#include <cstddef>

namespace quorvane {

// The most one fetch may bring, per use. An answer beyond its cap is a failed
// fetch, and no fetch holds more than its cap in memory, whatever a server sends.
inline constexpr std::size_t kSearchAnswerCap = 8u << 20;   // a goods-search page
inline constexpr std::size_t kParameterPageCap = 1u << 20;  // a parameter page
inline constexpr std::size_t kViewerPageCap = 2u << 20;     // a page for an HTML viewer
inline constexpr std::size_t kSignatureFileCap = 4u << 10;  // an update signature file
// The header block of one answer, however many lines it has.
inline constexpr std::size_t kHeaderBlockCap = 256u << 10;

}  // namespace quorvane
