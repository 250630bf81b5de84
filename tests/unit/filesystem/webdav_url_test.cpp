#include "internal/filesystem/webdav_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::filesystem {
namespace {

TEST(EscapePathSegmentTest, KeepsOnlyTheSafeCharacters) {
  struct Case {
    std::string segment;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a b.jpg", "a%20b.jpg"},
      {"Blick über", "Blick%20%C3%BCber"},
      {"%2e%2e", "%252e%252e"},
      {"a?b#c;d,e'f(g)h*i!j", "a%3Fb%23c%3Bd%2Ce%27f%28g%29h%2Ai%21j"},
      {std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
      {"a\\b\"c<d>e[f]g{h}i|j^k`l", "a%5Cb%22c%3Cd%3Ee%5Bf%5Dg%7Bh%7Di%7Cj%5Ek%60l"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.segment), c.want) << c.segment;
}

TEST(RequestURLTest, JoinsBaseAndPathAndEscapesEverySegment) {
  const std::string base = "https://share.example:8443/remote.php/dav/files/test/website/";
  struct Case {
    std::string base;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {base, "/", base},
      {base, "", base},
      {base, "/Page/", base + "Page/"},
      {base, "Page", base + "Page"},
      {base, "//Page", base + "/Page"},
      {base, "/Page/a b.jpg", base + "Page/a%20b.jpg"},
      {base, "/Reise/Blick über den Rhein.png", base + "Reise/Blick%20%C3%BCber%20den%20Rhein.png"},
      {base, "/a?b/c#d", base + "a%3Fb/c%23d"},
      {"https://share.example/dav", "/x", "https://share.example/dav/x"},
      {"https://share.example/my files/", "/x", "https://share.example/my%20files/x"},
      {"http://[::1]:8080/dav/", "/x", "http://[::1]:8080/dav/x"},
      {"https://share.example", "/x", "https://share.example/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestURL(c.base, c.path), c.want) << c.base << " + " << c.path;
  }
}

TEST(CleanBaseURLTest, DropsUserInformationAndEndsInASlash) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"https://share.example/dav", "https://share.example/dav/"},
      {"https://share.example/dav/", "https://share.example/dav/"},
      {"https://user:secret@share.example/dav", "https://share.example/dav/"},
      {"https://user:p@ss@share.example/dav", "https://share.example/dav/"},
      {"https://share.example/dav/a@b", "https://share.example/dav/a@b/"},
      {"https://user@share.example", "https://share.example/"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanBaseURL(c.url), c.want) << c.url;
}

TEST(HasDotDotSegmentTest, FindsTwoDotsBetweenSlashes) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"..", true},      {"/..", true},   {"../x", true},       {"/../other/x.jpg", true},
      {"/a/../b", true}, {"/a/..", true}, {"/a/../", true},     {"", false},
      {"/", false},      {"/a/b", false}, {"/.../a", false},    {"/..a/b", false},
      {"/a../b", false}, {"/./a", false}, {"/%2e%2e/a", false}, {"/a/..b/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasDotDotSegment(c.path), c.want) << c.path;
}

TEST(PercentDecodeTest, DecodesOrRefuses) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"/a%20b.jpg", "/a b.jpg"},
      {"/Blick%20%c3%bcber", "/Blick über"},
      {"/a+b", "/a+b"},
      {"/a%2Fb", "/a/b"},
      {"%00", std::string(1, '\0')},
      {"/a%", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%%20", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tavelin::filesystem
