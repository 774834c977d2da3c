#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Appends a piece of an answer without ever holding more than the cap: false,
// and nothing appended, when the piece would pass it. The room grows by
// doubling, so a small answer (a search page) takes little memory and no
// reservation of the whole cap; never past the cap, and an answer past a
// megabyte takes the cap at once (see capped_append.cpp).
bool appendCapped(std::string& to, std::string_view piece, std::size_t cap);

}  // namespace quorvane
