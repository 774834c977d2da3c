#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Two titles in a title file are separated by CR LF.
inline constexpr std::string_view LineSeparator = "\r\n";

// The whole file, opened read-only; nothing when it cannot be opened or read.
std::optional<std::string> readTitleFileBytes(const std::string& path);

// A title file's text as UTF-8: a byte-order mark decides (UTF-8, UTF-16LE,
// UTF-16BE); else valid UTF-8 is UTF-8; else GBK. The text ends at the first
// NUL character or end-of-file mark (26).
std::string decodeTitleFile(std::string_view bytes);

// Splits at LineSeparator: empty pieces stay, a separator at the very end gives
// no empty last piece, nothing is trimmed or dropped.
std::vector<std::string> splitTitles(std::string_view text);

}  // namespace quorvane
