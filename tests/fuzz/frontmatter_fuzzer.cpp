// Front matter of any bytes: parsed without a crash; the body is the text's end, all of it when
// the block was not read; a cover is a plain file name; a failure says where, within the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/components/frontmatter/frontmatter.h"

namespace {

using namespace tavelin;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

template <typename Keys>
void checkParsed(std::string_view text, const Result<frontmatter::Parsed<Keys>>& parsed) {
  if (!parsed.ok()) {
    const auto* err = errors::As<frontmatter::SyntaxError>(parsed.error());
    check(err != nullptr, "failure without a position");
    // libyaml also counts a lone CR and the Unicode line breaks.
    std::size_t lines =
        std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r') + 1;
    for (std::string_view line_break : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      for (std::size_t at = 0; (at = text.find(line_break, at)) != std::string_view::npos; ++at) {
        ++lines;
      }
    }
    check(err->Line() >= 1 && static_cast<std::size_t>(err->Line()) <= lines && err->Column() >= 1,
          "position outside");
    return;
  }
  std::string_view body = parsed->body;
  check(body.data() + body.size() == text.data() + text.size(), "body not the text's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<frontmatter::Parsed<frontmatter::Page>> page = frontmatter::ParsePage(text);
  checkParsed(text, page);
  if (page.ok() && page->keys.cover) {
    std::string_view cover = *page->keys.cover;
    check(!cover.empty() && cover.find('/') == std::string_view::npos && !cover.starts_with('.'),
          "cover not a file name");
  }
  Result<frontmatter::Parsed<frontmatter::Site>> site = frontmatter::ParseSite(text);
  checkParsed(text, site);
  if (site.ok()) check(site->keys.footer.size() <= frontmatter::kMaxFooterLinks, "footer too long");
  return 0;
}
