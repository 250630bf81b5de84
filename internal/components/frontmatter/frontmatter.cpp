/*
 * Splits a content file into its YAML block and its body, and reads the known keys of the block
 * into a Page or a Site. Both parsers go through parse: findBlock cuts the text, readBlock walks
 * the libyaml events, and eachKey hands each value to a reader that checks its kind. They all
 * share one cursor, the current event of Events: a reader starts on the first event of its value
 * and must leave the cursor on the last. The body handed back is a view, so the caller's text must
 * outlive it.
 */
#include "internal/components/frontmatter/frontmatter.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tavelin::frontmatter {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Both are views into the text given to findBlock, and neither holds a fence line.
struct Block {
  std::string_view yaml;
  std::string_view body;
};

Error syntaxError(std::string problem, int line, int column) {
  return Error(std::make_shared<SyntaxError>(std::move(problem), line, column));
}

// A fence line (its line break removed): the marker and nothing after it but spaces and tabs.
bool isFence(std::string_view line, std::string_view marker) {
  if (!line.starts_with(marker)) return false;
  // The "\r" lets the fences of a file with CR LF breaks match. "----" and "--- x" are no fences.
  return line.find_first_not_of(" \t\r", marker.size()) == std::string_view::npos;
}

// The block of text and what follows it; nothing when text has none.
Result<std::optional<Block>> findBlock(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t end = text.find('\n');
  // A first line without a line feed cannot open a block, as no closing line could follow it.
  if (end == std::string_view::npos || !isFence(text.substr(0, end), "---")) {
    return std::optional<Block>();
  }
  std::size_t start = end + 1;
  for (std::size_t line = start; line < text.size();) {
    // The last line may lack a line feed, so end is clamped to the size. For "---\na: 1\n---" the
    // closing fence starts at 9 and end is 12; the yaml is the 5 bytes from 4, and the body starts
    // at min(13, 12), which is empty. Without that second clamp substr would throw.
    end = std::min(text.find('\n', line), text.size());
    std::string_view content = text.substr(line, end - line);
    if (isFence(content, "---") || isFence(content, "...")) {
      // The size is judged only once a closing fence is found, so a long text that merely begins
      // with "---" stays a plain body instead of failing. The fences do not count, and exactly
      // kMaxBlockBytes still passes.
      if (line - start > kMaxBlockBytes) {
        return syntaxError(
            "front matter larger than " + std::to_string(kMaxBlockBytes / 1024) + " KiB", 1, 1);
      }
      return std::optional<Block>(
          Block{text.substr(start, line - start), text.substr(std::min(end + 1, text.size()))});
    }
    line = end + 1;
  }
  return std::optional<Block>();
}

// The events of a block, refused past kMaxDepth and at an alias, so that neither a deep nor an
// alias-laden block costs more than its size.
class Events {
 public:
  explicit Events(std::string_view yaml) : yaml_(yaml) {
    yaml_parser_initialize(&parser_);
    // With the encoding fixed, libyaml does not try to detect it from the first bytes.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    // libyaml reads from these bytes without copying them, so they must outlive this object.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                 yaml.size());
  }
  ~Events() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  // A copy would free the same parser and event twice.
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Moves to the next event and frees the one before, so a view from Scalar() ends here. An error
  // is final: the readers pass it up and do not call Next() again.
  Error Next() {
    if (has_event_) yaml_event_delete(&event_);
    // False after a failed parse, which keeps the destructor from freeing an event that was never
    // filled.
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!has_event_) {
      std::string problem = parser_.problem ? parser_.problem : "front matter does not parse";
      // The reader gives a byte offset instead of a mark.
      if (parser_.error == YAML_READER_ERROR)
        return at(std::move(problem), markAt(parser_.problem_offset));
      return at(std::move(problem), parser_.problem_mark);
    }
    switch (Type()) {
      case YAML_ALIAS_EVENT:
        return Fail("aliases are not allowed");
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        // Counted before the test, so 16 nested collections pass and the 17th fails. At a start
        // event Depth() thus includes the collection itself, and at its end event it no longer
        // does; skipNode relies on this.
        if (++depth_ > kMaxDepth) return Fail("nested too deep");
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
    return {};
  }

  yaml_event_type_t Type() const { return event_.type; }
  int Depth() const { return depth_; }
  bool IsScalar() const { return Type() == YAML_SCALAR_EVENT; }
  // Only for a scalar event, as it reads that member of the event's union. The view holds until
  // Next().
  std::string_view Scalar() const {
    return {reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length};
  }
  // A plain "", "~" or "null": no value.
  bool IsNull() const {
    // Quoting makes text of it: "null" or "" in quotes is a value, not an absent one.
    if (!IsScalar() || event_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    std::string_view s = Scalar();
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
  }
  // An error at the current event.
  Error Fail(std::string problem) const { return at(std::move(problem), event_.start_mark); }

 private:
  // The block starts on the file's second line.
  static Error at(std::string problem, const yaml_mark_t& mark) {
    return syntaxError(std::move(problem), static_cast<int>(mark.line) + 2,
                       static_cast<int>(mark.column) + 1);
  }

  // The line and column (in characters, from 0) of a byte of the block.
  yaml_mark_t markAt(std::size_t offset) const {
    yaml_mark_t mark{};
    // The offset comes from libyaml, so it is held within the block before it bounds the loop.
    offset = std::min(offset, yaml_.size());
    for (std::size_t i = 0; i < offset; ++i) {
      // Line breaks as libyaml counts them: LF, CR LF and a lone CR.
      bool lone_cr = yaml_[i] == '\r' && (i + 1 == yaml_.size() || yaml_[i + 1] != '\n');
      // The CR of a CR LF adds a column that the LF after it resets, so the pair counts as one
      // break.
      if (yaml_[i] == '\n' || lone_cr) {
        ++mark.line;
        mark.column = 0;
      } else if ((static_cast<unsigned char>(yaml_[i]) & 0xC0) != 0x80) {
        // UTF-8 continuation bytes are not counted, so a two-byte letter and the colon after it
        // make 2 columns, not 3.
        ++mark.column;
      }
    }
    return mark;
  }

  std::string_view yaml_;
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool has_event_ = false;
  int depth_ = 0;
};

// Passes over the node whose first event is the current one.
Error skipNode(Events& events) {
  // Ends on the node's last event, not past it. A scalar is already there. For a mapping at depth
  // 2, a list inside goes to 3 and back to 2, and only the mapping's own end brings 1 and stops
  // the loop.
  int depth = events.Depth();
  bool collection =
      events.Type() == YAML_MAPPING_START_EVENT || events.Type() == YAML_SEQUENCE_START_EVENT;
  if (!collection) return {};
  while (events.Depth() >= depth) {
    if (Error err = events.Next()) return err;
  }
  return {};
}

// Calls on_key(key, events) for each pair of the mapping whose start is the current event, with
// the value's first event current; on_key reads or skips the value. Pairs whose key is not a
// scalar are passed over.
template <typename OnKey>
Error eachKey(Events& events, OnKey on_key) {
  for (;;) {
    if (Error err = events.Next()) return err;
    if (events.Type() == YAML_MAPPING_END_EVENT) return {};
    std::optional<std::string> key;
    // Copied, since the event that holds the key is freed by the Next() that moves on to the
    // value.
    if (events.IsScalar()) key = std::string(events.Scalar());
    // Does nothing for a scalar key; a mapping or list used as a key is passed over whole, so that
    // the next event begins the value.
    if (Error err = skipNode(events)) return err;
    if (Error err = events.Next()) return err;
    Error err = key ? on_key(*key, events) : skipNode(events);
    if (err) return err;
  }
}

// The whole block: one mapping, or nothing at all.
template <typename OnKey>
Error readBlock(std::string_view yaml, OnKey on_key) {
  Events events(yaml);
  if (Error err = events.Next()) return err;  // stream start
  if (Error err = events.Next()) return err;
  // A block that is empty or holds only comments has no document, and so no keys.
  if (events.Type() == YAML_STREAM_END_EVENT) return {};
  // Moves from the start of the document to its root node.
  if (Error err = events.Next()) return err;
  if (events.Type() == YAML_MAPPING_START_EVENT) {
    if (Error err = eachKey(events, on_key)) return err;
  } else if (!events.IsNull()) {
    return events.Fail("front matter is not a mapping of keys");
  }
  if (Error err = events.Next()) return err;  // document end
  if (Error err = events.Next()) return err;
  // A line such as "--- x" is no fence to findBlock but starts a new document for YAML, and is
  // refused here.
  if (events.Type() != YAML_STREAM_END_EVENT) return events.Fail("more than one document");
  return {};
}

Result<std::optional<std::string>> readText(Events& events, std::string_view key) {
  // Any scalar counts as text just as it is written, so title: 2024 gives "2024".
  if (!events.IsScalar()) return events.Fail(std::string(key) + " is not text");
  if (events.IsNull()) return std::optional<std::string>();
  // A quoted "\0" is the only way to a NUL byte.
  std::string text;
  for (char c : events.Scalar()) {
    if (c == '\0') {
      text += kReplacement;
    } else {
      text += c;
    }
  }
  return std::optional<std::string>(std::move(text));
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  // Must come first: it keeps the reads of s below within bounds.
  if (at + n > s.size()) return false;
  auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, value);
  // Wants exactly n digits: "5-" for n = 2 stops early and fails. from_chars would take "-5" as a
  // number, hence the look at the sign. On failure value may already be changed, so callers must
  // drop it.
  return ec == std::errc() && end == s.data() + at + n && s[at] != '-' && s[at] != '+';
}

// month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "+02:00", "-0530", "+02" or "Z" at s[at..]; false for anything else.
bool parseZone(std::string_view s, std::size_t at, Date& date) {
  if (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    date.utc_offset = 0;
    return true;
  }
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!digits(s, at + 1, 2, hours)) return false;
  // Minutes are optional, but a colon demands them: "+02" passes with rest at the end, "+02:"
  // fails. Nothing may follow the minutes.
  std::size_t rest = at + 3;
  bool colon = rest < s.size() && s[rest] == ':';
  if (colon) ++rest;
  if ((colon || rest < s.size()) && !(digits(s, rest, 2, minutes) && rest + 2 == s.size())) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  // The sign covers the minutes too: "-0530" gives -(5 * 60 + 30) = -330.
  date.utc_offset = (s[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

// "hh:mm[:ss[.fraction]]" and a zone at s[at..], fractions of a second dropped.
bool parseTime(std::string_view s, std::size_t at, Date& date) {
  // The order matters: each digits() that succeeds proves the string long enough for the substr
  // after it, which throws past the end.
  if (!digits(s, at, 2, date.hour) || s.substr(at + 2, 1) != ":" ||
      !digits(s, at + 3, 2, date.minute)) {
    return false;
  }
  at += 5;
  if (s.substr(at, 1) == ":") {
    if (!digits(s, at + 1, 2, date.second)) return false;
    at += 3;
    if (s.substr(at, 1) == ".") {
      do ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9');
    }
  }
  // A leap second, written as 60, is refused.
  if (date.hour > 23 || date.minute > 59 || date.second > 59) return false;
  date.has_time = true;
  while (at < s.size() && s[at] == ' ') ++at;
  // A time that ends here names no zone, and utc_offset stays empty.
  return at == s.size() || parseZone(s, at, date);
}

// Takes the fixed layout YYYY-MM-DD, optionally with a time after a "T" or after spaces.
std::optional<Date> parseDate(std::string_view s) {
  Date date;
  if (!digits(s, 0, 4, date.year) || s.substr(4, 1) != "-" || !digits(s, 5, 2, date.month) ||
      s.substr(7, 1) != "-" || !digits(s, 8, 2, date.day)) {
    return std::nullopt;
  }
  // The month is checked before daysIn uses it as an index. 2023-02-29 fails here, since that
  // month has 28 days.
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > daysIn(date.year, date.month)) {
    return std::nullopt;
  }
  if (s.size() == 10) return date;
  std::size_t at = 10;
  if (s[at] == 'T' || s[at] == 't') {
    ++at;
  } else {
    while (at < s.size() && s[at] == ' ') ++at;
  }
  // Still 10 means that neither a "T" nor a space follows the day, as in "2024-05-01x".
  if (at == 10 || !parseTime(s, at, date)) return std::nullopt;
  return date;
}

Result<std::optional<Date>> readDate(Events& events, std::string_view key) {
  Result<std::optional<std::string>> text = readText(events, key);
  if (!text.ok()) return text.error();
  if (!text.value()) return std::optional<Date>();
  std::optional<Date> date = parseDate(*text.value());
  if (!date) return events.Fail(std::string(key) + " is not a date (YYYY-MM-DD, maybe hh:mm)");
  return date;
}

// Quotes make no difference, as the number is read from the scalar's text.
Result<std::optional<double>> readNumber(Events& events, std::string_view key) {
  Result<std::optional<std::string>> text = readText(events, key);
  if (!text.ok()) return text.error();
  if (!text.value()) return std::optional<double>();
  std::string_view s = *text.value();
  // from_chars does not take a leading plus.
  if (s.starts_with('+')) s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Comparing end refuses trailing characters, as in "3rd"; isfinite refuses "inf" and "nan",
  // which from_chars accepts.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return events.Fail(std::string(key) + " is not a number");
  }
  return std::optional<double>(value);
}

Result<bool> readBool(Events& events, std::string_view key) {
  // A key without a value reads like an absent one.
  if (events.IsNull()) return false;
  // A mapping or list becomes an empty string, which matches neither word and so fails below.
  std::string_view s = events.IsScalar() ? events.Scalar() : std::string_view();
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return events.Fail(std::string(key) + " is not true or false");
}

bool isFileName(std::string_view name) {
  // The leading dot also rules out "." and "..".
  if (name.empty() || name.starts_with('.') || name.starts_with('_')) return false;
  for (char c : name) {
    // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative
    // there and pass for control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Result<std::optional<std::string>> readFileName(Events& events, std::string_view key) {
  Result<std::optional<std::string>> name = readText(events, key);
  // Hands on an error, an absent value or a good name alike; only a bad name goes further.
  if (!name.ok() || !name.value() || isFileName(*name.value())) return name;
  return events.Fail(std::string(key) + " is not a file name of the page's folder");
}

// Sets field to what read gives for the current value, keeping the error.
template <typename T, typename Read>
Error assign(T& field, Read read) {
  auto value = read();
  // On an error field keeps what it held.
  if (!value.ok()) return value.error();
  field = std::move(value).value();
  return {};
}

Error readLink(Events& events, std::vector<Link>& links) {
  constexpr std::string_view kProblem = "footer is not a list of links with text and href";
  if (events.Type() != YAML_MAPPING_START_EVENT) return events.Fail(std::string(kProblem));
  // Checked before the link is read, so the 33rd fails. Equality is enough, because the list
  // starts empty and grows by one.
  if (links.size() == kMaxFooterLinks) {
    return events.Fail("footer has more than " + std::to_string(kMaxFooterLinks) + " links");
  }
  // Made now, while the current event is the start of the link; after eachKey it is the end of the
  // mapping, and the error would point there.
  Error start = events.Fail(std::string(kProblem));
  std::optional<std::string> text;
  std::optional<std::string> href;
  Error err = eachKey(events, [&](std::string_view key, Events& e) {
    if (key == "text") return assign(text, [&] { return readText(e, key); });
    if (key == "href") return assign(href, [&] { return readText(e, key); });
    return skipNode(e);
  });
  if (err) return err;
  // An empty text in quotes is accepted; a missing key or one without a value is not.
  if (!text || !href) return start;
  links.push_back({std::move(*text), std::move(*href)});
  return {};
}

Error readLinks(Events& events, std::vector<Link>& links) {
  if (events.IsNull()) return {};
  if (events.Type() != YAML_SEQUENCE_START_EVENT) {
    return events.Fail("footer is not a list of links with text and href");
  }
  for (;;) {
    if (Error err = events.Next()) return err;
    if (events.Type() == YAML_SEQUENCE_END_EVENT) return {};
    if (Error err = readLink(events, links)) return err;
  }
}

// A key written twice is read twice, and the later value replaces the earlier, even when the later
// one is null.
Error readPageKey(std::string_view key, Events& events, Page& page) {
  if (key == "title") return assign(page.title, [&] { return readText(events, key); });
  if (key == "description") return assign(page.description, [&] { return readText(events, key); });
  if (key == "date") return assign(page.date, [&] { return readDate(events, key); });
  if (key == "updated") return assign(page.updated, [&] { return readDate(events, key); });
  if (key == "cover") return assign(page.cover, [&] { return readFileName(events, key); });
  if (key == "order") return assign(page.order, [&] { return readNumber(events, key); });
  if (key == "draft") return assign(page.draft, [&] { return readBool(events, key); });
  return skipNode(events);
}

Error readSiteKey(std::string_view key, Events& events, Site& site) {
  if (key == "title") return assign(site.title, [&] { return readText(events, key); });
  if (key == "description") return assign(site.description, [&] { return readText(events, key); });
  if (key == "author") return assign(site.author, [&] { return readText(events, key); });
  if (key == "footer") {
    // A second footer key replaces the first one's links instead of adding to them.
    site.footer.clear();
    return readLinks(events, site.footer);
  }
  return skipNode(events);
}

template <typename Keys, typename ReadKey>
Result<Parsed<Keys>> parse(std::string_view text, ReadKey read_key) {
  Result<std::optional<Block>> block = findBlock(text);
  if (!block.ok()) return block.error();
  // Without a block the body is the whole text; it is narrowed only after every key has been read.
  Parsed<Keys> parsed{.keys = {}, .body = text};
  const std::optional<Block>& found = block.value();
  if (!found) return parsed;
  Error err = readBlock(found->yaml, [&](std::string_view key, Events& events) {
    return read_key(key, events, parsed.keys);
  });
  if (err) return err;
  parsed.body = found->body;
  return parsed;
}

void appendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  // Pads but never cuts: 5 with width 2 gives "05", and a longer number is written whole.
  if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string SyntaxError::Message() const {
  return problem_ + " at line " + std::to_string(line_) + ", column " + std::to_string(column_);
}

std::string Date::DateTime() const {
  std::string out;
  appendNumber(out, year, 4);
  out += '-';
  appendNumber(out, month, 2);
  out += '-';
  appendNumber(out, day, 2);
  if (!has_time) return out;
  out += 'T';
  appendNumber(out, hour, 2);
  out += ':';
  appendNumber(out, minute, 2);
  out += ':';
  appendNumber(out, second, 2);
  if (!utc_offset) return out;
  if (*utc_offset == 0) return out + 'Z';
  out += *utc_offset < 0 ? '-' : '+';
  // The sign is already written, so hours and minutes are split from the absolute value: -330
  // gives "-05:30", where % on the negative number would give -30.
  int minutes = std::abs(*utc_offset);
  appendNumber(out, minutes / 60, 2);
  out += ':';
  appendNumber(out, minutes % 60, 2);
  return out;
}

std::string Date::LastMod() const {
  if (has_time && utc_offset) return DateTime();
  // has_time stays false here, so DateTime() stops after the day: "2024-05-01 10:30" without a
  // zone gives "2024-05-01".
  Date day_only{.year = year, .month = month, .day = day};
  return day_only.DateTime();
}

Result<Parsed<Page>> ParsePage(std::string_view text) { return parse<Page>(text, readPageKey); }

Result<Parsed<Site>> ParseSite(std::string_view text) { return parse<Site>(text, readSiteKey); }

}  // namespace tavelin::frontmatter
