#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text helpers shared by the checks. All text inside the program is UTF-8.
namespace quorvane {

// Every byte of the UTF-8 text as %XX (uppercase hex), letters and digits included.
std::string Text_UrlEncode(std::string_view text);

// Code-page conversions at the edges. Invalid input bytes never stop a
// conversion: each undecodable sequence becomes U+FFFD (or "?" towards GBK).
std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);
// GBK to UTF-8 only when every byte decodes; nothing otherwise.
std::optional<std::string> gbkToUtf8Whole(std::string_view gbk);
// Big5 bytes to UTF-8 with traditional characters mapped to simplified ones,
// character for character.
std::string big5ToSimplified(std::string_view big5);
// Valid UTF-8 passes unchanged; invalid sequences become U+FFFD.
std::string sanitiseUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Characters in valid UTF-8 text (each character counts one, whatever its length).
std::size_t utf8CharacterCount(std::string_view utf8);

// The text between the first start marker and the next end marker after it;
// empty when either marker is missing.
struct TextBetween {
  static std::string Cut(std::string_view text, std::string_view startMarker, std::string_view endMarker);
};

// The text with ASCII letters in lower case (header names, host names, markers).
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// Removes ASCII spaces and full-width spaces (U+3000) at both ends; tabs and line breaks stay.
std::string trimText(std::string_view text);

// Leading decimal integer: blanks skipped, optional sign, digits (full-width
// digits count) up to the first other character; no digits give 0. Saturates
// instead of overflowing.
long long textToInt(std::string_view text);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

// Length of the text in GBK bytes (for limits counted in the GBK form).
std::size_t gbkLength(std::string_view utf8);

}  // namespace quorvane
