#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// A fetched page made safe to show in an HTML viewer: parsed with a real HTML
// parser and written out again with harmless tags and attributes only (text,
// paragraphs, lists, tables, links to http and https pages), nesting bounded,
// no scripts, styles, forms, frames or images, nothing that names a local
// file or any scheme but http and https. A page too large or too tangled for
// that becomes its plain text. Never longer than kSafeHtmlMaxBytes.
std::string safeHtml(std::string_view page);

inline constexpr std::size_t kSafeHtmlMaxBytes = 256u << 10;
// Elements nested deeper than this keep their text but not their markup.
inline constexpr int kSafeHtmlMaxDepth = 16;
// More tags than this and the page is shown as plain text.
inline constexpr std::size_t kSafeHtmlMaxTags = 20000;

}  // namespace quorvane
