#include "internal/components/frontmatter/frontmatter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavelin::frontmatter {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

Date day(int year, int month, int day) { return {.year = year, .month = month, .day = day}; }

struct PageCase {
  const char* name;
  std::string text;
  Page keys;
  std::string body;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PageCase> kPages = {
    {"no block", "# Title\n\ntext\n", {}, "# Title\n\ntext\n"},
    {"a rule first, never closed", "---\n# Title\n", {}, "---\n# Title\n"},
    {"a fence with more on its line", "--- x\ntitle: a\n---\n", {}, "--- x\ntitle: a\n---\n"},
    {"empty block", "---\n---\n# T\n", {}, "# T\n"},
    {"only comments", "---\n# a comment\n---\n", {}, ""},
    {"title", "---\ntitle: Reisen nach Köln\n---\n# T\n", {.title = "Reisen nach Köln"}, "# T\n"},
    {"description, quoted, NUL replaced",
     "---\ndescription: \"a: b\\0c\"\n---\nx",
     {.description = "a: b\uFFFDc"},
     "x"},
    {"null values are absent", "---\ntitle:\ncover: ~\norder: null\ndraft:\n---\n", {}, ""},
    {"date", "---\ndate: 2024-02-29\n---\n", {.date = day(2024, 2, 29)}, ""},
    {"updated with its time and zone",
     "---\nupdated: 2024-05-01T10:30:15.25+02:00\n---\n",
     {.updated = Date{.year = 2024,
                      .month = 5,
                      .day = 1,
                      .hour = 10,
                      .minute = 30,
                      .second = 15,
                      .has_time = true,
                      .utc_offset = 120}},
     ""},
    {"date with a local time",
     "---\ndate: '2024-05-01 08:05'\n---\n",
     {.date = Date{.year = 2024, .month = 5, .day = 1, .hour = 8, .minute = 5, .has_time = true}},
     ""},
    {"cover", "---\ncover: titel bild.jpg\n---\n", {.cover = "titel bild.jpg"}, ""},
    {"order", "---\norder: -2.5\n---\n", {.order = -2.5}, ""},
    {"order with a sign", "---\norder: +3\n---\n", {.order = 3}, ""},
    {"draft", "---\ndraft: true\n---\n", {.draft = true}, ""},
    {"draft false", "---\ndraft: FALSE\n---\n", {.draft = false}, ""},
    {"unknown keys with maps and lists under them",
     "---\ntags: [a, {b: [c, d]}]\nmeta:\n  x:\n    - 1\n    - {y: z}\n? [complex, key]\n"
     ": v\ntitle: T\n---\n",
     {.title = "T"},
     ""},
    {"a later key wins", "---\ntitle: a\ntitle: b\n---\n", {.title = "b"}, ""},
    {"closed by dots, CRLF lines, byte order mark",
     "\xEF\xBB\xBF---\r\ntitle: a\r\n...\r\nbody\r\n",
     {.title = "a"},
     "body\r\n"},
    {"closing line at the very end", "---\ntitle: a\n---", {.title = "a"}, ""},
    {"anchors without aliases", "---\nx: &a 1\ntitle: &b T\n---\n", {.title = "T"}, ""},
    {"nesting up to the bound",
     "---\nx: " + repeated("[", kMaxDepth - 1) + repeated("]", kMaxDepth - 1) + "\n---\n",
     {},
     ""},
    {"every key",
     "---\ntitle: T\ndescription: D\ndate: 2023-01-02\nupdated: 2023-03-04\n"
     "cover: c.png\norder: 1\ndraft: false\n---\nbody",
     {.title = "T",
      .description = "D",
      .date = day(2023, 1, 2),
      .updated = day(2023, 3, 4),
      .cover = "c.png",
      .order = 1},
     "body"},
};

class Pages : public testing::TestWithParam<PageCase> {};

TEST_P(Pages, GiveTheirKeysAndBody) {
  Result<Parsed<Page>> parsed = ParsePage(GetParam().text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(parsed->keys, GetParam().keys);
  EXPECT_EQ(parsed->body, GetParam().body);
}

std::string caseName(const char* text) {
  std::string name;
  for (char c : std::string_view(text)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(FrontMatter, Pages, testing::ValuesIn(kPages),
                         [](const auto& info) { return caseName(info.param.name); });

struct BrokenCase {
  const char* name;
  std::string text;
  std::string problem;
  int line;
  int column;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Billion laughs: each level names the one below ten times.
std::string aliasBomb() {
  std::string yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    std::string below = "*a" + std::to_string(i - 1);
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" +
            repeated(below + ", ", 9) + below + "]\n";
  }
  return "---\n" + yaml + "---\n";
}

const std::vector<BrokenCase> kBroken = {
    {"does not parse", "---\ntitle: a\n  b: c\n---\n",
     "mapping values are not allowed in this context", 3, 4},
    {"unclosed flow list", "---\nx: [a, b\n---\n", "did not find expected ',' or ']'", 3, 1},
    {"bytes that are not UTF-8", "---\ntitle: \xff\n---\n", "invalid leading UTF-8 octet", 2, 8},
    {"larger than the bound", "---\nx: " + std::string(kMaxBlockBytes, 'a') + "\n---\n",
     "front matter larger than 64 KiB", 1, 1},
    {"alias bomb", aliasBomb(), "aliases are not allowed", 3, 10},
    {"nested too deep",
     "---\nx: " + repeated("[", kMaxDepth) + repeated("]", kMaxDepth) + "\n---\n",
     "nested too deep", 2, 3 + kMaxDepth},
    {"nested too deep, far beyond", "---\nx: " + repeated("{a: ", 10000) + "\n---\n",
     "nested too deep", 2, 4 * kMaxDepth},
    {"a list, not a mapping", "---\n- a\n---\n", "front matter is not a mapping of keys", 2, 1},
    {"a second document", "---\ntitle: a\n--- b\n---\n", "more than one document", 3, 1},
    {"title not text", "---\ntitle: [a]\n---\n", "title is not text", 2, 8},
    {"impossible date", "---\ndate: 2023-02-29\n---\n",
     "date is not a date (YYYY-MM-DD, maybe hh:mm)", 2, 7},
    {"date without its dashes", "---\ndate: 20230101\n---\n",
     "date is not a date (YYYY-MM-DD, maybe hh:mm)", 2, 7},
    {"time out of range", "---\nupdated: 2023-01-01T24:00\n---\n",
     "updated is not a date (YYYY-MM-DD, maybe hh:mm)", 2, 10},
    {"zone half written", "---\ndate: '2023-01-01T10:00+02:'\n---\n",
     "date is not a date (YYYY-MM-DD, maybe hh:mm)", 2, 7},
    {"cover a path", "---\ncover: img/a.jpg\n---\n",
     "cover is not a file name of the page's folder", 2, 8},
    {"cover leaving the folder", "---\ncover: ..\n---\n",
     "cover is not a file name of the page's folder", 2, 8},
    {"cover hidden", "---\ncover: _a.jpg\n---\n", "cover is not a file name of the page's folder",
     2, 8},
    {"order not a number", "---\norder: first\n---\n", "order is not a number", 2, 8},
    {"order not finite", "---\norder: inf\n---\n", "order is not a number", 2, 8},
    {"draft neither true nor false", "---\ndraft: yes\n---\n", "draft is not true or false", 2, 8},
};

class Broken : public testing::TestWithParam<BrokenCase> {};

TEST_P(Broken, FailsWithTheProblemAndWhereItIs) {
  Result<Parsed<Page>> parsed = ParsePage(GetParam().text);
  ASSERT_FALSE(parsed.ok());
  const SyntaxError* err = errors::As<SyntaxError>(parsed.error());
  ASSERT_NE(err, nullptr) << parsed.error().Message();
  EXPECT_EQ(err->Problem(), GetParam().problem);
  EXPECT_EQ(err->Line(), GetParam().line);
  EXPECT_EQ(err->Column(), GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(FrontMatter, Broken, testing::ValuesIn(kBroken),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(FrontMatter, ErrorTextNamesThePosition) {
  Result<Parsed<Page>> parsed = ParsePage("---\ndraft: 1\n---\n");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(), "draft is not true or false at line 2, column 8");
}

TEST(FrontMatter, DatesInTheirTwoForms) {
  struct {
    Date date;
    std::string datetime;
    std::string lastmod;
  } cases[] = {
      {day(987, 6, 5), "0987-06-05", "0987-06-05"},
      {{.year = 2024, .month = 5, .day = 1, .hour = 9, .minute = 3, .second = 0, .has_time = true},
       "2024-05-01T09:03:00",
       "2024-05-01"},
      {{.year = 2024, .month = 5, .day = 1, .hour = 9, .has_time = true, .utc_offset = 0},
       "2024-05-01T09:00:00Z",
       "2024-05-01T09:00:00Z"},
      {{.year = 2024, .month = 5, .day = 1, .hour = 9, .has_time = true, .utc_offset = -330},
       "2024-05-01T09:00:00-05:30",
       "2024-05-01T09:00:00-05:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date.DateTime(), c.datetime);
    EXPECT_EQ(c.date.LastMod(), c.lastmod);
  }
}

TEST(FrontMatter, SiteFileGivesItsKeys) {
  Result<Parsed<Site>> parsed = ParseSite(
      "---\ntitle: Mein Reiseblog\ndescription: Notizen\nauthor: A. Autorin\nfooter:\n"
      "  - text: Impressum\n    href: /de/impressum\n    rel: ignored\n"
      "  - {text: Mastodon, href: 'https://example.social/@a'}\ncover: ignored.jpg\n---\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(parsed->keys, (Site{.title = "Mein Reiseblog",
                                .description = "Notizen",
                                .author = "A. Autorin",
                                .footer = {{"Impressum", "/de/impressum"},
                                           {"Mastodon", "https://example.social/@a"}}}));
  EXPECT_EQ(ParseSite("# no block").value().keys, Site{});
}

TEST(FrontMatter, SiteFileRefusesFootersThatAreNoLinks) {
  struct {
    std::string footer;
    std::string message;
  } cases[] = {
      {"footer: Impressum", "footer is not a list of links with text and href at line 2, column 9"},
      {"footer:\n  - text: a",
       "footer is not a list of links with text and href at line 3, column 5"},
      {"footer: [{text: a, href: [b]}]", "href is not text at line 2, column 26"},
      {"footer: [" + repeated("{text: a, href: b}, ", kMaxFooterLinks) + "{text: a, href: b}]",
       "footer has more than 32 links at line 2, column " +
           std::to_string(10 + 20 * kMaxFooterLinks)},
  };
  for (const auto& c : cases) {
    Result<Parsed<Site>> parsed = ParseSite("---\n" + c.footer + "\n---\n");
    ASSERT_FALSE(parsed.ok()) << c.footer;
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tavelin::frontmatter
