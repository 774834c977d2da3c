#include "query/safe_html.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How deep the written markup nests (void tags aside).
int deepestNesting(const std::string& html) {
  int depth = 0, deepest = 0;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 2, "</") == 0) {
      --depth;
    } else if (html.compare(at, 3, "<br") != 0 && html.compare(at, 3, "<hr") != 0) {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

// Each row: a hostile or ordinary page, what must be in what is shown and what never.
TEST(SafeHtml, keepsTextAndHarmlessMarkupOnly) {
  const struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  } cases[] = {
      {"ordinary news",
       "<html><head><title>T</title></head><body><h2>新版</h2><p align=\"center\">收录<b>更准</b></p></body></html>",
       {"<h2>新版</h2>", "<p align=\"center\">收录<b>更准</b></p>"},
       {"<title>", "T<"}},
      {"scripts and styles",
       "<p>a</p><script>alert(1)</script><style>p{}</style><noscript>n</noscript>",
       {"<p>a</p>"},
       {"alert", "<script", "<style", "p{}"}},
      {"forms and frames",
       "<form action=\"http://x\"><input value=\"v\"><button>b</button></form><iframe src=\"http://x\">f</iframe>ok",
       {"ok"},
       {"<form", "<input", "<iframe", ">b<"}},
      {"local files and other schemes",
       "<img src=\"file:///dev/zero\"><img src=\"qrc:/a.png\"><a href=\"file:///etc/passwd\">f</a>"
       "<a href=\"javascript:alert(1)\">j</a><a href=\"HTTP://shop.test/a?b=1&amp;c=2\">w</a><link rel=stylesheet "
       "href=\"/x.css\">",
       {">f</a>", ">j</a>", "<a href=\"HTTP://shop.test/a?b=1&amp;c=2\">w</a>"},
       {"file:", "qrc:", "javascript", "<img", "<link"}},
      {"styles and events in attributes",
       "<p style=\"background:url(file:///dev/zero)\" onclick=\"x()\">t</p>",
       {"<p>t</p>"},
       {"style", "onclick", "url("}},
      {"quotes cannot leave an attribute",
       "<a href='http://a/\"onmouseover=\"x'>q</a>",
       {"&quot;onmouseover=&quot;x"},
       {"\"onmouseover"}},
      {"text that looks like markup",
       "&lt;script&gt;x&lt;/script&gt; 1 < 2",
       {"&lt;script&gt;", "1 &lt; 2"},
       {"<script"}},
      {"invalid UTF-8", "<p>\xFF\xFE宝贝</p>", {"宝贝"}, {"\xFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string safe = safeHtml(c.page);
    for (const std::string& k : c.kept) EXPECT_TRUE(has(safe, k)) << k << " in " << safe;
    for (const std::string& g : c.gone) EXPECT_FALSE(has(safe, g)) << g << " in " << safe;
  }
}

TEST(SafeHtml, deepOrTangledPagesStayBoundedAndReadable) {
  std::string nested;
  for (int i = 0; i < 3000; ++i) nested += "<div><table><tr><td>";
  nested += "深处的文字";
  const std::string safe = safeHtml(nested);
  EXPECT_LE(deepestNesting(safe), kSafeHtmlMaxDepth);
  EXPECT_TRUE(has(safe, "深处的文字"));

  std::string tags;
  for (int i = 0; i < 60000; ++i) tags += "<b>x";
  const std::string plain = safeHtml(tags);
  EXPECT_LE(plain.size(), kSafeHtmlMaxBytes);
  EXPECT_EQ(deepestNesting(plain), 1) << "too many tags: plain text";

  const std::string huge = safeHtml("<p>" + std::string(2u << 20, 'a') + "</p>");
  EXPECT_LE(huge.size(), kSafeHtmlMaxBytes);
  EXPECT_EQ(safeHtml(""), "");
}

}  // namespace
}  // namespace quorvane
