#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors/errors.h"

// Front matter: the YAML block between a first line "---" and the next line "---" or "..." of a
// content file, read with bounds on its size, its nesting and no aliases.
namespace tavelin::frontmatter {

inline constexpr std::size_t kMaxBlockBytes = 64 * 1024;
// Mappings and lists within one another, the top mapping included.
inline constexpr int kMaxDepth = 16;
inline constexpr std::size_t kMaxFooterLinks = 32;

// A calendar day, with its time when one was written ("2024-05-01", "2024-05-01 10:30",
// "2024-05-01T10:30:00+02:00").
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool has_time = false;
  // Minutes east of UTC, when the time names its zone ("Z", "+02:00").
  std::optional<int> utc_offset;

  // The value of a <time datetime>: "2024-05-01", "2024-05-01T10:30:00" or
  // "2024-05-01T10:30:00+02:00".
  std::string DateTime() const;
  // The W3C form of a sitemap's lastmod: the time only with its zone, else the day alone.
  std::string LastMod() const;

  friend auto operator<=>(const Date&, const Date&) = default;
};

// The keys of a page's content file. Absent keys are nothing (draft: false).
struct Page {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<Date> date;
  std::optional<Date> updated;
  // A file name of the page's folder: never a path, never a hidden name.
  std::optional<std::string> cover;
  std::optional<double> order;
  bool draft = false;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Link {
  std::string text;
  std::string href;

  friend bool operator==(const Link&, const Link&) = default;
};

// The keys of the site file: the site's name, its home page's description, the author and the
// footer's links ("footer:" a list of text and href).
struct Site {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::vector<Link> footer;

  friend bool operator==(const Site&, const Site&) = default;
};

template <typename Keys>
struct Parsed {
  Keys keys;
  // The text after the block; all of it when it has none.
  std::string_view body;
};

// Why a block was not read, and where in the file (lines and columns from 1).
class SyntaxError final : public errors::Detail {
 public:
  SyntaxError(std::string problem, int line, int column)
      : problem_(std::move(problem)), line_(line), column_(column) {}

  const std::string& Problem() const { return problem_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  // "<problem> at line L, column C"
  std::string Message() const override;

 private:
  std::string problem_;
  int line_;
  int column_;
};

// A text that does not begin with a "---" line, or has no closing line, has no block: empty keys
// and the whole text. Unknown keys are passed over. Fails with a SyntaxError when the block is
// larger than kMaxBlockBytes, nests deeper than kMaxDepth, holds an alias, does not parse, is not
// a mapping, or gives a known key a value of the wrong kind.
Result<Parsed<Page>> ParsePage(std::string_view text);
Result<Parsed<Site>> ParseSite(std::string_view text);

}  // namespace tavelin::frontmatter
