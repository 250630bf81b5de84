/*
 * Checks the markdown renderer through Render alone, which returns the HTML and a plain-text
 * description. Two tables of cases, one of ordinary constructs and one of hostile or oversized
 * input, feed one parameterized test that compares the HTML in full. The tests after it cover the
 * description, the callbacks that may rewrite or drop addresses, and the ids of headings, which
 * headingIds picks out of the HTML. Since whole strings are compared, a change to the markup has
 * to be followed in the tables.
 */
#include "internal/components/markdown/markdown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelin::markdown {
namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  std::string markdown;
  std::string html;
};

// GoogleTest finds this by argument-dependent lookup and prints a case by its name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Stands before the tables because globals of one file are initialised in order, and kHostile
// copies this text into its entries.
const std::string kTwoMegabytes(2 * 1024 * 1024, 'a');

// The title is the first level-one heading outside a quote; it is left out, and a later one stays
// as a plain h1. Only h2 to h4 get the wrapper with id and anchor. An ordered list names its start
// only when that is not 1: 3. gives start="3", 1) gives none. A task's label holds its text but
// not a nested list or a further paragraph; with no text there is no label.
const std::vector<Case> kConstructs = {
    {"empty document", "", ""},
    {"title heading is left out, later ones stay", "# Title\n\n## Two\n### Three\n# Again\n",
     "<div class=\"heading\"><h2 id=\"two\">Two</h2>"
     "<a class=\"anchor\" href=\"#two\" aria-labelledby=\"two\">#</a></div>"
     "<div class=\"heading\"><h3 id=\"three\">Three</h3>"
     "<a class=\"anchor\" href=\"#three\" aria-labelledby=\"three\">#</a></div><h1>Again</h1>"},
    {"only h2-h4 get ids", "# T\n\n#### Four\n##### Five\n###### Six\n",
     "<div class=\"heading\"><h4 id=\"four\">Four</h4>"
     "<a class=\"anchor\" href=\"#four\" aria-labelledby=\"four\">#</a></div>"
     "<h5>Five</h5><h6>Six</h6>"},
    {"setext title is left out", "Title\n=====\n\ntext\n", "<p>text</p>"},
    {"heading in a quote is no title", "> # Quoted\n\n# Title\n",
     "<blockquote><h1>Quoted</h1></blockquote>"},
    {"emphasis", "*a* _b_ **c** __d__ ***e***",
     "<p><em>a</em> <em>b</em> <strong>c</strong> <strong>d</strong> "
     "<em><strong>e</strong></em></p>"},
    {"code span", "`a<b` and `` ` ``", "<p><code>a&lt;b</code> and <code>`</code></p>"},
    {"fenced code with its language", "```c++ more\nif (a < b && c) {}\n```\n",
     "<pre><code class=\"language-c++\">if (a &lt; b &amp;&amp; c) {}\n</code></pre>"},
    {"indented code", "    x < y\n", "<pre><code>x &lt; y\n</code></pre>"},
    {"lists", "- a\n- b\n\n3. c\n4. d\n\n1) e\n",
     "<ul><li>a</li><li>b</li></ul><ol start=\"3\"><li>c</li><li>d</li></ol><ol><li>e</li></ol>"},
    {"loose list", "- a\n\n- b\n", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"},
    {"task list", "- [ ] open\n- [x] done\n",
     "<ul><li class=\"task\"><label><input type=\"checkbox\" disabled> open</label></li>"
     "<li class=\"task\"><label><input type=\"checkbox\" disabled checked> done</label></li></ul>"},
    {"loose task list", "- [ ] *open* a\n\n  more\n\n- [x] done\n",
     "<ul><li class=\"task\"><p><label><input type=\"checkbox\" disabled> <em>open</em> "
     "a</label></p>"
     "<p>more</p></li>"
     "<li class=\"task\"><p><label><input type=\"checkbox\" disabled checked> done</label></p></li>"
     "</ul>"},
    {"nested task lists", "- [ ] a\n  - [x] b\n",
     "<ul><li class=\"task\"><label><input type=\"checkbox\" disabled> a</label>"
     "<ul><li class=\"task\"><label><input type=\"checkbox\" disabled checked> b</label></li>"
     "</ul></li></ul>"},
    {"task item whose text is a quote: no text to label", "- [ ]\n  > q\n",
     "<ul><li class=\"task\"><input type=\"checkbox\" disabled> <blockquote><p>q</p></blockquote>"
     "</li></ul>"},
    {"table with alignment", "| a | b | c | d |\n|---|:--|:-:|--:|\n| <x> | `|` | 3 | 4 |\n",
     "<table><thead><tr><th>a</th><th class=\"align-left\">b</th><th class=\"align-center\">c</th>"
     "<th class=\"align-right\">d</th></tr></thead><tbody><tr><td>&lt;x&gt;</td>"
     "<td class=\"align-left\"><code>|</code></td><td class=\"align-center\">3</td>"
     "<td class=\"align-right\">4</td></tr></tbody></table>"},
    {"quote", "> a\n> b\n", "<blockquote><p>a\nb</p></blockquote>"},
    {"strikethrough", "~~gone~~", "<p><del>gone</del></p>"},
    {"autolinks", "<https://a.de/x?y=1&z=2> https://b.de/p. www.c.de d@e.de",
     "<p><a href=\"https://a.de/x?y=1&amp;z=2\">https://a.de/x?y=1&amp;z=2</a> "
     "<a href=\"https://b.de/p\">https://b.de/p</a>. <a href=\"http://www.c.de\">www.c.de</a> "
     "<a href=\"mailto:d@e.de\">d@e.de</a></p>"},
    {"links", "[a](/b \"T's\") [c](<d e>) [ref] [m](mailto:x@y.de)\n\n[ref]: http://r.de",
     "<p><a href=\"/b\" title=\"T&#39;s\">a</a> <a href=\"d e\">c</a> "
     "<a href=\"http://r.de\">ref</a> <a href=\"mailto:x@y.de\">m</a></p>"},
    {"image keeps its alt text", "![An *alt* \"x\"](pic.png \"T\")",
     "<p><img src=\"pic.png\" alt=\"An alt &#34;x&#34;\" title=\"T\" loading=\"lazy\"></p>"},
    {"image in an image's alt text", "![a ![b](y.png) c](x.png)",
     "<p><img src=\"x.png\" alt=\"a b c\" loading=\"lazy\"></p>"},
    {"image in a link", "[![alt](i.png)](/page/)",
     "<p><a href=\"/page/\"><img src=\"i.png\" alt=\"alt\" loading=\"lazy\"></a></p>"},
    {"entities decoded, then escaped",
     "&amp; &lt; &copy; &#65; &#x1F600; &NotNestedGreaterGreater; &nosuch; &#0; &#xD800;",
     "<p>&amp; &lt; \u00a9 A \U0001F600 \u2aa2\u0338 &amp;nosuch; \ufffd \ufffd</p>"},
    {"breaks", "a\\\nb  \nc\nd", "<p>a<br>b<br>c\nd</p>"},
    {"rule", "a\n\n---\n", "<p>a</p><hr>"},
};

// Raw HTML comes out as escaped text. The link check works on the decoded address, so
// &#106;avascript: is refused like javascript:. Each byte that is not UTF-8 becomes one U+FFFD,
// and so does NUL; the s suffix keeps the literal going past its \0. Nesting stops at 32 open
// elements: 32 quotes, 32 strong, or 16 lists with their 16 items. Long paragraphs of links are
// split: 300,000 lines make 9,375 paragraphs of 32 links, the last of each without a newline.
const std::vector<Case> kHostile = {
    {"script block", "<script>alert(1)</script>\n", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
    {"raw block keeps markdown as text", "<div>\n*hi*\n</div>\n",
     "<p>&lt;div&gt;\n*hi*\n&lt;/div&gt;</p>"},
    {"inline img with onerror", "x <img src=x onerror=alert(1)> y",
     "<p>x &lt;img src=x onerror=alert(1)&gt; y</p>"},
    {"active schemes refused",
     "[a](javascript:alert(1)) [b](JaVaScRiPt:x) <javascript:c> [d](data:text/html,x) "
     "![e](vbscript:y) [f](&#106;avascript:z)",
     "<p><a href=\"about:invalid#refused-link\">a</a> <a href=\"about:invalid#refused-link\">b</a> "
     "<a href=\"about:invalid#refused-link\">javascript:c</a> "
     "<a href=\"about:invalid#refused-link\">d</a> "
     "<img src=\"about:invalid#refused-link\" alt=\"e\" loading=\"lazy\"> "
     "<a href=\"about:invalid#refused-link\">f</a></p>"},
    {"colons after the first / ? or #, and in no scheme, pass; backslashes are encoded",
     "[a](#fn:1) [b](seite?zeit=10:30) [c](foo\\)\\:) [d](</\\evil.example>) ![e](\\\\x.png)",
     "<p><a href=\"#fn:1\">a</a> <a href=\"seite?zeit=10:30\">b</a> <a href=\"foo):\">c</a> "
     "<a href=\"/%5Cevil.example\">d</a> <img src=\"%5Cx.png\" alt=\"e\" loading=\"lazy\"></p>"},
    {"quote out of an attribute", "[a](/x\"onmouseover=y) ![b\"c](/i.png \"t\\\"u\")",
     "<p><a href=\"/x&#34;onmouseover=y\">a</a> "
     "<img src=\"/i.png\" alt=\"b&#34;c\" title=\"t&#34;u\" loading=\"lazy\"></p>"},
    {"language out of its class", "```\"><script>\nx\n```",
     "<pre><code class=\"language-&#34;&gt;&lt;script&gt;\">x\n</code></pre>"},
    {"bytes that are not UTF-8", "a\xff b\xc3 [c](/\xe2\x82) \xed\xa0\x80 d\0e"s,
     "<p>a\ufffd b\ufffd <a href=\"/\ufffd\ufffd\">c</a> \ufffd\ufffd\ufffd d\ufffde</p>"},
    {"a span md4c leaves without entering it", "www._..\u00e4_ b",
     "<p><a href=\"http://www._..\u00e4\">www._..\u00e4</a> b</p>"},
    {"2 MB paragraph", kTwoMegabytes, "<p>" + kTwoMegabytes + "</p>"},
    {"2 MB paragraph of links, parsed in blocks of 32 lines", repeated("[a](b)\n", 32 * 9375),
     repeated("<p>" + repeated("<a href=\"b\">a</a>\n", 31) + "<a href=\"b\">a</a></p>", 9375)},
    {"links in lines that end in CR, parsed in blocks of 32 lines", repeated("[a](b)\r", 32 * 100),
     repeated("<p>" + repeated("<a href=\"b\">a</a>\n", 31) + "<a href=\"b\">a</a></p>", 100)},
    {"brackets nested 10,000 deep beside a reference",
     "[x]: /y\n\n" + repeated("[", 10000) + repeated("]", 10000),
     "<p>" + repeated("[", 10000) + repeated("]", 10000) + "</p>"},
    {"10,000 nested quotes", repeated(">", 10000) + " x",
     repeated("<blockquote>", 32) + "<p>x</p>" + repeated("</blockquote>", 32)},
    {"10,000 nested lists", repeated("- ", 10000) + "x",
     repeated("<ul><li>", 16) + "x" + repeated("</li></ul>", 16)},
    {"10,000 nested emphases", repeated("*", 20000) + "x" + repeated("*", 20000),
     "<p>" + repeated("<strong>", 32) + "x" + repeated("</strong>", 32) + "</p>"},
};

class Rendering : public testing::TestWithParam<Case> {};

TEST_P(Rendering, GivesTheExpectedHtml) {
  EXPECT_EQ(Render(GetParam().markdown).html, GetParam().html);
}

// GoogleTest wants names of letters, digits and underscores, unique within a suite. Dropping the
// rest turns "2 MB paragraph" into 2MBparagraph, so two cases whose names differ only in spaces or
// punctuation would clash.
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char c : std::string_view(info.param.name)) {
    // The cast is needed because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Constructs, Rendering, testing::ValuesIn(kConstructs), caseName);
INSTANTIATE_TEST_SUITE_P(Hostile, Rendering, testing::ValuesIn(kHostile), caseName);

TEST(Markdown, DescriptionIsTheFirstParagraphWithText) {
  const std::string words = repeated("word ", 40);  // 200 characters
  const std::string umlauts = repeated("\u00e4", 200);
  // The bound is 160 characters, not bytes: 160 of 200 umlauts stay. The cut falls back to the
  // last whole word, so 40 words give 32 words with 31 spaces, 159 characters, and a single long
  // word is cut hard. Headings, code, tight list items and a paragraph with only an image are
  // passed over, but a paragraph in a quote counts.
  struct {
    std::string markdown;
    std::string description;
  } cases[] = {
      {"# Title\n\n![cover](c.png)\n\n> First *para*\n> text &amp; <b>.\n\nSecond",
       "First para text & <b>."},
      {"## a\n\n```\ncode\n```\n\n- item\n\nlone", "lone"},
      {words, repeated("word ", 31) + "word"},
      {repeated("x", 160) + " y", repeated("x", 160)},
      {repeated("x", 159) + " yy", repeated("x", 159)},
      {repeated("x", 200), repeated("x", 160)},
      {umlauts, repeated("\u00e4", 160)},
      {"  a\t\n  b  ", "a b"},
      {"no paragraph\n===", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.markdown).description, c.description) << c.markdown;
  }
}

TEST(Markdown, AddressesGoThroughTheCallbacksAndTheLinkCheck) {
  std::vector<std::string> seen;
  Options options;
  // Returning nothing drops the image together with its alt text. A returned address still goes
  // through the link check, which refuses the one for bad.png.
  options.image = [&](std::string_view address) -> std::optional<std::string> {
    seen.emplace_back(address);
    if (address == "gone.png") return std::nullopt;
    if (address == "bad.png") return "javascript:x";
    return "/images/" + std::string(address);
  };
  // Here returning nothing keeps the address as written, and the check then refuses javascript:y.
  options.link = [&](std::string_view address) -> std::optional<std::string> {
    seen.emplace_back(address);
    if (address == "../reisen/") return "/de/reisen";
    return std::nullopt;
  };
  Document d = Render(
      "a ![dropped *alt*](gone.png) b ![kept](a&amp;b.png) ![c](bad.png)\n\n"
      "[page](../reisen/) [other](x%20y&amp;z) [bad](javascript:y)",
      options);
  EXPECT_EQ(d.html,
            "<p>a  b <img src=\"/images/a&amp;b.png\" alt=\"kept\" loading=\"lazy\"> "
            "<img src=\"about:invalid#refused-link\" alt=\"c\" loading=\"lazy\"></p>"
            "<p><a href=\"/de/reisen\">page</a> <a href=\"x%20y&amp;z\">other</a> "
            "<a href=\"about:invalid#refused-link\">bad</a></p>");
  // The callbacks see addresses in document order with entities decoded, a&amp;b.png as a&b.png,
  // but with percent escapes such as %20 untouched.
  EXPECT_EQ(seen, (std::vector<std::string>{"gone.png", "a&b.png", "bad.png", "../reisen/",
                                            "x%20y&z", "javascript:y"}));
  // No image's alt text enters the description, and the two spaces left by the dropped image
  // become one.
  EXPECT_EQ(d.description, "a b");
}

// The ids of the page's h2-h4, in order.
std::vector<std::string> headingIds(std::string_view html) {
  std::vector<std::string> ids;
  // Goes from wrapper to wrapper: at moves to the wrapper, then to the quote that closes its id,
  // where the next search starts. The 4 is the length of id=", and the scan counts on an id in the
  // wrapper.
  for (std::size_t at = 0;
       (at = html.find("<div class=\"heading\"><h", at)) != std::string::npos;) {
    std::size_t start = html.find("id=\"", at) + 4;
    at = html.find('"', start);
    ids.emplace_back(html.substr(start, at - start));
  }
  return ids;
}

TEST(Markdown, HeadingIdsComeFromTheirTextUniqueInThePage) {
  // Letters are lowercased beyond ASCII, spaces and dashes join into one hyphen, and other marks
  // except _ go. Nothing left gives section. A taken id gets the next free number: A, A, A-2, A
  // gives a, a-2, a-2-2, a-3, since a-2 is taken when the third heading asks for it. The bound is
  // 64 bytes, so 100 x are cut to 64 and 40 ä to 32.
  struct {
    std::string markdown;
    std::vector<std::string> ids;
  } cases[] = {
      {"## Grüße aus Köln\n### ÄÖÜ Straße", {"grüße-aus-köln", "äöü-straße"}},
      {"## Hello, World! (2024)\n## a  -  b_c\n## Köln–Bonn",
       {"hello-world-2024", "a-b_c", "köln-bonn"}},
      {"## `Code` *em* &amp; [link](x) ![alt](i.png)", {"code-em-link-alt"}},
      {"## Émile ŁÓDŹ Ελλάδα МОСКВА Ёж", {"émile-łódź-ελλάδα-москва-ёж"}},
      {"## 🎉 Party\u00a0time\n## !!!\n## ?", {"party-time", "section", "section-2"}},
      {"## A\n## A\n## A-2\n## A", {"a", "a-2", "a-2-2", "a-3"}},
      {"## " + repeated("x", 100), {repeated("x", 64)}},
      {"## " + repeated("ä", 40), {repeated("ä", 32)}},
      {"- ## In a list\n> ## In a quote", {"in-a-list", "in-a-quote"}},
      {"## \"><script>", {"script"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headingIds(Render(c.markdown).html), c.ids) << c.markdown;
  }
  Options options;
  // Reserved ids count as taken from the start, so the first such heading already gets -2.
  options.reserved_ids = {"site-header"};
  EXPECT_EQ(headingIds(Render("## Site header", options).html),
            std::vector<std::string>{"site-header-2"});
}

TEST(Markdown, HeadingsBeyondTheBoundGetNoId) {
  // The first of the 1,001 headings has the plain a, so the thousandth is a-1000. The one after it
  // loses wrapper and anchor along with the id.
  Document d = Render(repeated("## a\n", 1001));
  EXPECT_EQ(headingIds(d.html).size(), 1000u);
  EXPECT_EQ(headingIds(d.html).back(), "a-1000");
  EXPECT_TRUE(d.html.ends_with("</div><h2>a</h2>")) << d.html.substr(d.html.size() - 100);
}

// The exception must come out of Render with its own type, neither swallowed nor turned into a
// dropped link.
TEST(Markdown, ACallbackFailurePassesThrough) {
  Options options;
  options.link = [](std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("no");
  };
  EXPECT_THROW(Render("[a](b)", options), std::runtime_error);
}

}  // namespace
}  // namespace tavelin::markdown
