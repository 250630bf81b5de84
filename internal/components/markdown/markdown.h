#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Markdown to HTML for the author's own pages: CommonMark with tables, strikethrough, task lists
// and autolinks. No raw HTML passes: it is shown as text. Every text and attribute is escaped,
// every address passes the link check, and bytes that are not UTF-8 become U+FFFD. Headings h2-h4
// carry an id made from their text, in a <div class="heading"> with a link to themselves
// (<a class="anchor">); table cells are aligned by the classes align-left, align-center and
// align-right; a task item's checkbox and its text share a label.
namespace tavelin::markdown {

struct Options {
  // The address of an image as written (escapes and entities decoded) -> the src to emit; nothing
  // drops the image. Without a function the address is kept (after the link check).
  std::function<std::optional<std::string>(std::string_view address)> image;
  // The address of a link as written -> the href to emit; nothing keeps the address as written.
  // Either way the href passes the link check.
  std::function<std::optional<std::string>(std::string_view address)> link;
  // Ids the page around the text uses: a heading's id is never one of them.
  std::vector<std::string> reserved_ids;
};

struct Document {
  // The body fragment: compact HTML, attribute values in double quotes. The first level-one
  // heading outside quotes and lists is the page's title and is left out.
  std::string html;
  // The plain text (not escaped) of the first paragraph with text other than images' alt text,
  // whitespace collapsed, cut on a word boundary to at most 160 characters.
  std::string description;
};

// Containers (quotes, lists, items) and inline spans nested deeper than this are written without
// their own tags: their content stays, flattened into the enclosing element.
inline constexpr int kMaxNesting = 32;

// Time and memory grow in proportion to the text's size, hostile text included. An exception
// from a callback passes through.
Document Render(std::string_view markdown, const Options& options = {});

// The share path that a relative address (percent-escapes decoded, query and fragment dropped)
// names from the page folder page_folder ("/reisen/"); an address that starts with "/" starts at
// the share's root. A path that names a folder ends in "/". Nothing for an empty address, an
// address with a scheme or a host ("//host/x"), one that leaves the share's root ("../../x"), or
// one that decodes to a NUL byte or to bytes that are not UTF-8.
std::optional<std::string> ResolveSharePath(std::string_view page_folder, std::string_view address);

}  // namespace tavelin::markdown
