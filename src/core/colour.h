#pragma once

#include <cstdint>

namespace quorvane {

// Colours are Windows colour values: red in the low byte.
using ColourRef = std::uint32_t;

}  // namespace quorvane
