#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Outside text (a title, a file name, an error from a library) placed inside
// one of the program's own sentences, isolated (U+2068 FIRST STRONG ISOLATE ..
// U+2069 POP DIRECTIONAL ISOLATE): a direction override inside it then ends
// with it and cannot reorder the words that follow.
inline std::string isolated(std::string_view outside) {
  std::string out = "\xE2\x81\xA8";
  out += outside;
  out += "\xE2\x81\xA9";
  return out;
}

}  // namespace quorvane
