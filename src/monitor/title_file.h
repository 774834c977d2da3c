#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Why a title file changes nothing.
enum class TitleFileProblem {
  None,
  CannotRead,      // missing, no permission, or a read error
  NotRegularFile,  // a folder, a device, a pipe...
  TooLarge,        // beyond kTitleFileCap
  CannotDecode,    // not whole UTF-8, UTF-16 or GBK (a byte-order mark that lies too)
  NoTitles,        // nothing but blank lines
  OnlyOverlong,    // every line is far longer than any title
};

// Larger title files are refused rather than read.
inline constexpr std::size_t kTitleFileCap = 64u << 20;

// A goods title is a few dozen characters; a line far longer is no title (and
// one of millions of characters would stall every repaint of the list).
inline constexpr std::size_t kLongestTitleCharacters = 300;

struct TitleFileRead {
  TitleFileProblem problem = TitleFileProblem::None;
  std::vector<std::string> titles;
  std::size_t overlongLeftOut = 0;  // lines beyond kLongestTitleCharacters
};

// Reads, decodes and splits a title file, leaving out overlong lines; safe on any path (never waits on a
// pipe, never reads a device, never holds more than the cap). percent, when
// given, follows the work from 0 to 100.
TitleFileRead readTitleFile(const std::string& path, std::atomic<int>* percent = nullptr);

// What the user is told of a file that changes nothing (the list stays as it was).
std::string titleFileProblemMessage(TitleFileProblem problem, const std::string& path);

// A title file's text as UTF-8: a byte-order mark decides (UTF-8, UTF-16LE,
// UTF-16BE); else valid UTF-8 is UTF-8; else GBK. The text ends at the first
// NUL character or end-of-file mark (26). Nothing when the text does not decode whole.
std::optional<std::string> decodeTitleFile(std::string_view bytes);

// One title a line: CR LF, LF and a lone CR all end a line; lines blank after
// trimming are left out, the others kept as they are.
std::vector<std::string> splitTitles(std::string_view text);

}  // namespace quorvane
