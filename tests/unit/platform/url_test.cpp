/*
 * Covers the way from a raw request target to a path and back out into a Location header.
 * ParseTarget decodes the path but keeps the query raw, the cleaning functions remove dot segments
 * and doubled slashes, and the two escapers encode for different purposes.
 */
#include "internal/platform/http/url.h"

#include <gtest/gtest.h>

#include "internal/platform/http/handler.h"

namespace tavelin::http {
namespace {

TEST(Url, CleanPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},         {"/", "/"},      {"//a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../a", "/a"}, {"a/../..", ".."},   {"/a/b/..", "/a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(Url, CleanRequestPathKeepsTrailingSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"}, {"/de/", "/de/"}, {"/de//about", "/de/about"}, {"/a/..//", "/"}, {"x", "/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanRequestPath(in), out) << in;
  for (std::string_view p : {"/", "/de/", "/de/about", "/a.b/..c/.d", "/x/"}) {
    EXPECT_TRUE(IsCleanRequestPath(p)) << p;
    EXPECT_EQ(CleanRequestPath(p), p);
  }
  // The predicate and the cleaner have to agree: a path is reported clean just when cleaning
  // leaves it unchanged. Dots inside a name, as in "/a.b/..c/.d" above, are not dot segments.
  for (std::string_view p : {"", "x", "//", "/a//b", "/a/.", "/a/./b", "/..", "/a/../", "/a/.."}) {
    EXPECT_FALSE(IsCleanRequestPath(p)) << p;
    EXPECT_NE(CleanRequestPath(p), p);
  }
}

TEST(Url, Escaping) {
  EXPECT_EQ(EscapePath("/a b/\xc3\xa4?#%"), "/a%20b/%C3%A4%3F%23%25");
  EXPECT_EQ(EscapePath("/keep-_.~$&+,:;=@"), "/keep-_.~$&+,:;=@");
}

TEST(Url, EscapeLocationLeavesNoControlOrNonASCIIByte) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL byte, where a plain literal would end at it. An existing "%41"
  // passes through, so text that is already escaped is not escaped twice.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/de/\xc3\xa4 x", "/de/%c3%a4 x"},
      {"/a\0b"sv, "/a%00b"},
      {"/\x01\x1f\x7f\x80\xff", "/%01%1f%7f%80%ff"},
      {"/a\r\nSet-Cookie: x", "/a%0d%0aSet-Cookie: x"},
      {"/ ~?q=%41#f", "/ ~?q=%41#f"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLocation(in), out) << in;
}

TEST(Url, ParseTarget) {
  struct Case {
    std::string_view target;
    bool ok;
    std::string_view path, query;
  };
  const Case cases[] = {
      {"/de/about?x=1&y=2", true, "/de/about", "x=1&y=2"},
      {"/a%20b%2Fc", true, "/a b/c", ""},
      {"/about?", true, "/about", ""},
      {"http://host:8080/p?q", true, "/p", "q"},
      {"http://host", true, "/", ""},
      {"*", false, "", ""},
      {"/%zz", false, "", ""},
      {"/%4", false, "", ""},
      {"about", false, "", ""},
  };
  for (const Case& c : cases) {
    Result<Url> url = ParseTarget(c.target);
    // Must be an ASSERT, because url is dereferenced below.
    ASSERT_EQ(url.ok(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(url->path, c.path) << c.target;
    EXPECT_EQ(url->raw_query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace tavelin::http
