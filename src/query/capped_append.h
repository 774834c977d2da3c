#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Appends a piece of an answer without ever holding more than the cap: false,
// and nothing appended, when the piece would pass it. The room grows by
// doubling, so a small answer takes little memory, and never past the cap
// (the last step takes exactly the cap, not the double).
bool appendCapped(std::string& to, std::string_view piece, std::size_t cap);

}  // namespace quorvane
