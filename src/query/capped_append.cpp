#include "query/capped_append.h"

#include <algorithm>

namespace quorvane {
namespace {

// Past this the whole cap is taken at once: a doubling step holds the old room
// beside the new, and the allocator keeps what was freed, so an answer that
// grew by doubling to its cap left the process holding three times the cap.
constexpr std::size_t kLargestDoubledRoom = 1u << 20;

// A string asked to grow by less than double doubles anyway (libstdc++), which
// would pass the cap: a new string reserved from empty takes exactly the room.
void growTo(std::string& to, std::size_t room) {
  std::string bigger;
  bigger.reserve(room);
  bigger.append(to);
  to.swap(bigger);
}

}  // namespace

bool appendCapped(std::string& to, std::string_view piece, std::size_t cap) {
  if (piece.size() > cap - std::min(cap, to.size())) return false;
  const std::size_t needed = to.size() + piece.size();
  if (needed > to.capacity()) {
    const std::size_t doubled = std::max(needed, 2 * to.capacity());
    growTo(to, doubled > kLargestDoubledRoom ? cap : std::min(cap, doubled));
  }
  to.append(piece);
  return true;
}

}  // namespace quorvane
