/*
 * Renders any bytes as Markdown and aborts when the result breaks a rule of the page's HTML. The
 * resolvers passed to Render check each share path they hand back. The finished body is first
 * decoded as UTF-8, then walked tag by tag with a stack of open elements, and last searched for
 * repeated ids. No state outlives an input except constant name tables.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/components/markdown/markdown.h"
#include "internal/platform/html/link.h"
#include "internal/platform/utf8/utf8.h"

namespace {

using namespace tavelin;

// Calls abort itself rather than relying on assert, so the checks also hold in builds that define
// NDEBUG.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Counts code points and doubles as the UTF-8 check. A decoded length of zero must abort, since i
// would otherwise never advance.
std::size_t validRunes(std::string_view s) {
  std::size_t runes = 0;
  char32_t rune;
  for (std::size_t i = 0; i < s.size(); ++runes) {
    std::size_t n = utf8::DecodeRune(s, i, rune);
    check(n > 0, "not UTF-8");
    i += n;
  }
  return runes;
}

// Walks the path segment by segment: "/a/.." gives "", "a" and then "..", which fails. The empty
// first segment comes from the leading slash; other empty ones are caught by the search for "//".
void checkSharePath(const std::string& path) {
  check(path.starts_with('/'), "share path not rooted");
  check(path.find("//") == std::string::npos, "share path with an empty segment");
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    check(segment != "." && segment != "..", "share path with a dot segment");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
}

// An address that does not resolve is kept as it stands if it begins with "http"; otherwise the
// result is empty.
std::optional<std::string> image(std::string_view address) {
  std::optional<std::string> path = markdown::ResolveSharePath("/page/", address);
  if (!path) return address.starts_with("http") ? std::optional<std::string>(address) : path;
  checkSharePath(*path);
  return "/images/" + *path;
}

std::optional<std::string> link(std::string_view address) {
  std::optional<std::string> path = markdown::ResolveSharePath("/page/", address);
  if (path) checkSharePath(*path);
  return path;
}

// An attribute value as the renderer writes it: no quote, no angle bracket, and a link that
// passed the link check.
void checkValue(std::string_view name, std::string_view value) {
  check(value.find_first_of("\"<>") == std::string_view::npos, "raw character in a value");
  if (name == "href" || name == "src") {
    std::string unescaped(value);
    // Undoes the escaping so that the link check sees the address itself; each replacement
    // shortens the string by four, so the loop ends.
    for (std::size_t at; (at = unescaped.find("&amp;")) != std::string::npos;) {
      unescaped.replace(at, 5, "&");
    }
    std::string encoded;
    check(html::CheckLink(unescaped, encoded) == unescaped, "active link");
    check(unescaped.find('\\') == std::string::npos, "backslash in a link");
  }
  if (name == "id") {
    // A space would split the id in two wherever aria-labelledby refers to it, as that attribute
    // holds a space-separated list.
    check(!value.empty() && value.find_first_of(" \t\n\f\r") == std::string_view::npos,
          "id empty or with a space");
    check(value.size() <= 64 + 8, "id too long");
  }
}

// One tag from html[i] ("<" or "</"): a known element with known attributes in double quotes.
// Returns the index after its ">" and the name in tag.
std::size_t readTag(std::string_view html, std::size_t i, std::string_view& tag) {
  static const std::set<std::string_view> kNames = {
      "p",  "h1",  "h2",   "h3",    "h4",    "h5",    "h6",     "blockquote", "ul",    "ol",
      "li", "pre", "code", "table", "thead", "tbody", "tr",     "th",         "td",    "em",
      "a",  "del", "img",  "br",    "hr",    "input", "strong", "div",        "label",
  };
  static const std::set<std::string_view> kAttrs = {
      "href", "title", "src", "alt", "loading", "class", "start", "type", "id", "aria-labelledby"};
  std::size_t end = html.find_first_of(" >", i);
  check(end != std::string_view::npos, "unterminated tag");
  tag = html.substr(i, end - i);
  check(kNames.count(tag.starts_with('/') ? tag.substr(1) : tag) == 1, "unknown element");
  // Each round starts with end on the space before an attribute and leaves it just after that
  // attribute. In "<input disabled>" end goes from 6 to 15, the ">", and the loop stops.
  while (html[end] == ' ') {
    std::size_t name_end = html.find_first_of("=> ", end + 1);
    check(name_end != std::string_view::npos, "unterminated attribute");
    std::string_view name = html.substr(end + 1, name_end - end - 1);
    if (html[name_end] != '=') {
      check(name == "disabled" || name == "checked", "unknown bare attribute");
      end = name_end;
      continue;
    }
    check(kAttrs.count(name) == 1, "unknown attribute");
    check(html.substr(name_end, 2) == "=\"", "value without quotes");
    std::size_t close = html.find('"', name_end + 2);
    check(close != std::string_view::npos, "unterminated value");
    checkValue(name, html.substr(name_end + 2, close - name_end - 2));
    end = close + 1;
  }
  check(html[end] == '>', "tag not closed");
  return end + 1;
}

// The body nests properly, only known elements, text with no raw ">", and bounded nesting.
void checkHtml(std::string_view html) {
  static const std::set<std::string_view> kVoid = {"img", "br", "hr", "input"};
  std::vector<std::string_view> open;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      check(html[i] != '>', "raw > in text");
      ++i;
      continue;
    }
    std::string_view tag;
    i = readTag(html, i + 1, tag);
    if (tag.starts_with('/')) {
      // Only the innermost open element may close, so "<em><a></em>" fails with "a" on top.
      check(!open.empty() && open.back() == tag.substr(1), "mismatched close");
      open.pop_back();
    } else if (kVoid.count(tag) == 0) {
      // Looks through all open elements, not just the parent, and before the push, so that a label
      // does not find itself.
      check(tag != "label" || std::find(open.begin(), open.end(), tag) == open.end(),
            "label in a label");
      open.push_back(tag);
      check(open.size() <= tavelin::markdown::kMaxNesting + 16, "nested too deep");
    }
  }
  check(open.empty(), "unclosed element");
}

// Every id once in the page.
void checkIdsUnique(std::string_view html) {
  std::set<std::string_view> ids;
  // The leading space in the pattern keeps out attributes whose names merely end in "id".
  for (std::size_t at = 0; (at = html.find(" id=\"", at)) != std::string_view::npos;) {
    at += 5;
    check(ids.insert(html.substr(at, html.find('"', at) - at)).second, "id twice");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  markdown::Document document = markdown::Render(text, {.image = image, .link = link});
  validRunes(document.html);
  checkHtml(document.html);
  checkIdsUnique(document.html);
  // The limit is in code points, not bytes: 160 two-byte letters take 320 bytes and still pass.
  check(validRunes(document.description) <= 160, "description too long");
  return 0;
}
