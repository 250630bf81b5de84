/*
 * Checks how ResolveSharePath turns an address written in a page of folder /reisen/ into an
 * absolute path of the share, or into no value when the address leaves the share or is malformed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/components/markdown/markdown.h"

namespace tavelin::markdown {
namespace {

TEST(ResolveSharePath, StaysInsideTheShare) {
  // Escapes are decoded before dot segments are resolved, so "%2e%2e/%2e%2e/x" climbs out just as
  // "../../x" would. From /reisen/, one ".." reaches the top and a second one is refused.
  // "./a:b.png" is a path, because the slash before the colon rules out a scheme.
  struct {
    const char* address;
    std::optional<std::string> path;
  } cases[] = {
      {"x.png", "/reisen/x.png"},
      {"img/x.png", "/reisen/img/x.png"},
      {"./a/./b/../c.png", "/reisen/a/c.png"},
      {"../berge/x.png", "/berge/x.png"},
      {"../berge/", "/berge/"},
      {"../berge", "/berge"},
      {"/berge//x.png", "/berge/x.png"},
      {"..", "/"},
      {"img/.", "/reisen/img/"},
      {"my%20photo.png?v=1#top", "/reisen/my photo.png"},
      {"./a:b.png", "/reisen/a:b.png"},
      {"%C3%BC.png", "/reisen/\u00fc.png"},
      {"../../etc/passwd", std::nullopt},
      {"/../x", std::nullopt},
      {"a/../../../x", std::nullopt},
      {"%2e%2e/%2e%2e/x", std::nullopt},
      {"..%2f..%2fx", std::nullopt},
      {"https://a.de/x.png", std::nullopt},
      {"javascript:x", std::nullopt},
      {"//host/x.png", std::nullopt},
      {"", std::nullopt},
      {"#top", std::nullopt},
      {"a%zz", std::nullopt},
      {"a%2", std::nullopt},
      {"a%00b", std::nullopt},
      {"a%ff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveSharePath("/reisen/", c.address), c.path) << c.address;
  }
}

}  // namespace
}  // namespace tavelin::markdown
