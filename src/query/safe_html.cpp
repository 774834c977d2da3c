#include "query/safe_html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "query/text.h"

namespace quorvane {
namespace {

// Tags written out as they are.
constexpr std::array kKeptTags = {GUMBO_TAG_P,      GUMBO_TAG_BR,  GUMBO_TAG_DIV, GUMBO_TAG_SPAN,  GUMBO_TAG_B,
                                  GUMBO_TAG_STRONG, GUMBO_TAG_I,   GUMBO_TAG_EM,  GUMBO_TAG_U,     GUMBO_TAG_H1,
                                  GUMBO_TAG_H2,     GUMBO_TAG_H3,  GUMBO_TAG_H4,  GUMBO_TAG_H5,    GUMBO_TAG_H6,
                                  GUMBO_TAG_UL,     GUMBO_TAG_OL,  GUMBO_TAG_LI,  GUMBO_TAG_TABLE, GUMBO_TAG_THEAD,
                                  GUMBO_TAG_TBODY,  GUMBO_TAG_TR,  GUMBO_TAG_TD,  GUMBO_TAG_TH,    GUMBO_TAG_A,
                                  GUMBO_TAG_FONT,   GUMBO_TAG_HR,  GUMBO_TAG_PRE, GUMBO_TAG_CODE,  GUMBO_TAG_BLOCKQUOTE,
                                  GUMBO_TAG_SMALL,  GUMBO_TAG_BIG, GUMBO_TAG_SUB, GUMBO_TAG_SUP,   GUMBO_TAG_CENTER};

// Tags that go with everything inside them.
constexpr std::array kDroppedTags = {
    GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,    GUMBO_TAG_IFRAME,   GUMBO_TAG_FRAME,  GUMBO_TAG_FRAMESET, GUMBO_TAG_OBJECT,
    GUMBO_TAG_EMBED,    GUMBO_TAG_APPLET,   GUMBO_TAG_FORM,     GUMBO_TAG_INPUT,  GUMBO_TAG_BUTTON,   GUMBO_TAG_SELECT,
    GUMBO_TAG_TEXTAREA, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG,    GUMBO_TAG_MATH,     GUMBO_TAG_HEAD,
    GUMBO_TAG_TITLE,    GUMBO_TAG_LINK,     GUMBO_TAG_META,     GUMBO_TAG_BASE,   GUMBO_TAG_IMG,      GUMBO_TAG_IMAGE,
    GUMBO_TAG_VIDEO,    GUMBO_TAG_AUDIO,    GUMBO_TAG_SOURCE,   GUMBO_TAG_CANVAS, GUMBO_TAG_MAP,      GUMBO_TAG_AREA,
    GUMBO_TAG_PARAM,    GUMBO_TAG_TRACK,    GUMBO_TAG_MENU};

bool isVoid(GumboTag t) { return t == GUMBO_TAG_BR || t == GUMBO_TAG_HR; }

template <std::size_t N>
bool among(const std::array<GumboTag, N>& tags, GumboTag t) {
  return std::find(tags.begin(), tags.end(), t) != tags.end();
}

void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\0':
        break;
      default:
        out += c;
    }
  }
}

bool onlyOf(std::string_view value, std::string_view allowed, std::size_t maxLength) {
  if (value.empty() || value.size() > maxLength) return false;
  return std::all_of(value.begin(), value.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != std::string_view::npos;
  });
}

// Whether an attribute of a kept tag is written out, with its value as it is.
bool keepAttribute(GumboTag tag, std::string_view name, std::string_view value) {
  if (name == "href") {
    if (tag != GUMBO_TAG_A || value.size() > 2048) return false;
    const bool web = startsWithIgnoringAsciiCase(value, "http://") || startsWithIgnoringAsciiCase(value, "https://");
    return web && std::none_of(value.begin(), value.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  }
  if (name == "align") return value == "left" || value == "right" || value == "center" || value == "justify";
  if (name == "color") return tag == GUMBO_TAG_FONT && onlyOf(value, "#", 20);
  if (name == "size") return tag == GUMBO_TAG_FONT && onlyOf(value, "+-", 3);
  if (name == "colspan" || name == "rowspan") return onlyOf(value, "", 3);
  if (name == "border" || name == "cellpadding" || name == "cellspacing" || name == "width") {
    return tag == GUMBO_TAG_TABLE && onlyOf(value, "%", 5);
  }
  return false;
}

// The page's text without markup, for a page too tangled to be parsed.
std::string plainTextPage(std::string_view page) {
  std::string text;
  bool inTag = false, lastBlank = true;
  for (const char c : page) {
    if (c == '<') inTag = true;
    if (!inTag) {
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      if (!(blank && lastBlank)) text += blank ? ' ' : c;
      lastBlank = blank;
    }
    if (c == '>') inTag = false;
    if (text.size() >= kSafeHtmlMaxBytes / 2) break;
  }
  std::string out = "<p>";
  appendEscaped(out, cutUtf8(sanitiseUtf8(text), kSafeHtmlMaxBytes / 2));
  out += "</p>";
  return out;
}

class Writer {
 public:
  std::string write(const GumboNode* root) {
    // An explicit stack: no recursion, however deep the page nests.
    struct Frame {
      const GumboNode* node;
      unsigned next;
      const char* closeTag;
      int depth;
    };
    std::vector<Frame> stack{{root, 0, nullptr, 0}};
    while (!stack.empty() && m_out.size() < kSafeHtmlMaxBytes) {
      Frame& f = stack.back();
      const GumboVector& children = f.node->v.element.children;
      if (f.next >= children.length) {
        if (f.closeTag) {
          m_out += "</";
          m_out += f.closeTag;
          m_out += '>';
        }
        stack.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children.data[f.next++]);
      const int depth = f.depth;
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
          appendEscaped(m_out, child->v.text.text);
          break;
        case GUMBO_NODE_WHITESPACE:
          m_out += ' ';
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboTag tag = child->v.element.tag;
          if (among(kDroppedTags, tag)) break;
          const char* kept =
              among(kKeptTags, tag) && depth < kSafeHtmlMaxDepth ? gumbo_normalized_tagname(tag) : nullptr;
          if (kept) openTag(tag, kept, child->v.element.attributes);
          if (kept && isVoid(tag)) break;
          stack.push_back({child, 0, kept, kept ? depth + 1 : depth});
          break;
        }
        default:
          break;  // comments, the document type
      }
    }
    if (m_out.size() > kSafeHtmlMaxBytes) {
      // Cut on a character, and never inside a tag.
      m_out = std::string(cutUtf8(m_out, kSafeHtmlMaxBytes));
      const std::size_t open = m_out.rfind('<'), close = m_out.rfind('>');
      if (open != std::string::npos && (close == std::string::npos || close < open)) m_out.resize(open);
    }
    return std::move(m_out);
  }

 private:
  void openTag(GumboTag tag, const char* name, const GumboVector& attributes) {
    m_out += '<';
    m_out += name;
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
      if (!keepAttribute(tag, a->name, a->value)) continue;
      m_out += ' ';
      m_out += a->name;
      m_out += "=\"";
      appendEscaped(m_out, a->value);
      m_out += '"';
    }
    m_out += '>';
  }

  std::string m_out;
};

}  // namespace

std::string safeHtml(std::string_view page) {
  const std::string text = sanitiseUtf8(page);
  // The parser keeps the whole tree; too many tags and it is not given the page.
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > kSafeHtmlMaxTags) {
    return plainTextPage(text);
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 1000;
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!output) return plainTextPage(text);
  std::string safe = Writer().write(output->root);
  gumbo_destroy_output(&options, output);
  return safe;
}

}  // namespace quorvane
