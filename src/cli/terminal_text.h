#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvane {

// Everything the command line writes goes through here. Text from outside (a
// title, a file name, what a site answered) may hold bytes that are not UTF-8
// and control characters a terminal would obey; neither reaches the output raw.

// The text as it may be shown: bytes that are not UTF-8 become U+FFFD, and
// control characters (C0 but the tab, DEL, C1) are written as \u001b and the
// like, so a title cannot colour, move or clear what follows it. Inside a JSON
// string the same escapes are valid JSON, so JSON lines go through it too.
std::string printableText(std::string_view text);

// One JSON value on one line; text in it that is not UTF-8 is replaced rather
// than thrown on (a title folder named in GBK, a title from an older history).
std::string jsonLine(const nlohmann::json& value);

// Writes the program's own bytes (`before`, `after`: line ends, terminal codes)
// around `text` made printable, and flushes. When the reader has gone (the pipe
// was closed: `quorvane-cli monitor | head -1`) the program is asked to end, as
// on SIGTERM, and false comes back.
bool writeOut(std::FILE* stream, std::string_view before, std::string_view text, std::string_view after = "\n");

}  // namespace quorvane
