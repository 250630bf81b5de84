/*
 * Writes file records and listings as JSON text and reads them back. Writing goes entry by entry
 * through one record writer that builds the text by hand, while reading is a single pass of
 * Boost.JSON's streaming parser over a handler that gathers a record's members and turns them into
 * fields at its closing brace. One record and a listing share that handler and differ only in the
 * depth at which a record begins. Problems come back as errors, and the two decoding entry points
 * also turn exceptions into errors.
 */
#include "internal/filesystem/file.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "internal/platform/strings/strings.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::filesystem {

namespace {

namespace json = boost::json;
using boost::system::error_code;

void appendEscapedByte(std::string& out, char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  // Unsigned before the shift, since a negative char would give a negative index into kHex.
  auto byte = static_cast<unsigned char>(c);
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// c must be below 0x80; appendQuoted sends the other bytes to appendNonASCII.
void appendASCII(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '<':
    case '>':
    case '&':
      appendEscapedByte(out, c);
      return;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    appendEscapedByte(out, c);
  } else {
    out += c;
  }
}

// Appends the character that begins at text[i] and returns how many bytes it took.
std::size_t appendNonASCII(std::string& out, std::string_view text, std::size_t i) {
  char32_t rune = 0;
  std::size_t length = utf8::DecodeRune(text, i, rune);
  if (length == 0) {
    out += "\\ufffd";
    return 1;
  }
  std::string_view sequence = text.substr(i, length);
  if (sequence == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (sequence == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += sequence;
  }
  return length;
}

// A JSON string that is also safe inside HTML: "<", ">" and "&" escaped, and U+2028 and U+2029
// escaped for JavaScript. A byte that is not part of valid UTF-8 becomes U+FFFD.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // The step is left to the body, as a character may take several bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      appendASCII(out, text[i]);
      ++i;
    } else {
      i += appendNonASCII(out, text, i);
    }
  }
  out += '"';
}

// The longest 64-bit value, -9223372036854775808, has 20 characters, so the buffer suffices and
// the error code of to_chars needs no check. No terminator is written; the end pointer bounds the
// text.
template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

enum class Member { kName, kSize, kMode, kModTime, kIsDir, kContentType, kPath, kUnknown };

// Case-insensitive as Unicode simple case folding has it for these ASCII keys: besides the
// ASCII letters only U+017F (long s) folds to one of their letters.
bool keyMatches(std::string_view key, std::string_view name) {
  // i counts bytes of key and moves apart from the position in name, because the long s takes two
  // bytes where "s" takes one. It moves only past bytes that matched, so it never exceeds
  // key.size() and substr cannot throw.
  std::size_t i = 0;
  for (char wanted : name) {
    wanted = strings::ToLower(wanted);
    if (wanted == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (i < key.size() && strings::ToLower(key[i]) == wanted) {
      ++i;
    } else {
      return false;
    }
  }
  // The whole key must be used up: "names" matches the four letters of "name" but leaves i at 4 of
  // 5.
  return i == key.size();
}

Member memberOf(std::string_view key) {
  constexpr std::pair<std::string_view, Member> kMembers[] = {
      {"name", Member::kName},   {"size", Member::kSize},
      {"mode", Member::kMode},   {"modTime", Member::kModTime},
      {"isDir", Member::kIsDir}, {"contentType", Member::kContentType},
      {"path", Member::kPath},
  };
  for (const auto& [name, member] : kMembers) {
    if (keyMatches(key, name)) return member;
  }
  return Member::kUnknown;
}

// Names the key as the text spelled it, so "SIZE" is reported as "SIZE" although it was matched to
// "size".
Error typeError(std::string_view key, std::string_view wanted) {
  return errors::New("member \"" + std::string(key) + "\" is not " + std::string(wanted));
}

// A member's value as the decoder keeps it: scalars whole, an array or object only as such.
struct Scalar {
  // flag, integer and text mean something only for kBool, kInt64 and kString. A uint64 or a double
  // is kept without its number, since no field accepts one.
  enum class Kind { kNull, kBool, kInt64, kUint64, kDouble, kString, kContainer };
  Kind kind = Kind::kNull;
  bool flag = false;
  std::int64_t integer = 0;
  std::string text{};
};

// Only JSON integers count: the parser gives a double for a fraction, an exponent or a number
// beyond uint64.
template <typename Integer>
Error readInteger(const Scalar& value, std::string_view key, std::string_view wanted,
                  Integer& field) {
  // The parser reports uint64 only for numbers above the int64 maximum. in_range then checks the
  // target without converting first: for a uint32, 4294967295 passes, while 4294967296 and -1 are
  // errors. On error the field is left as it was.
  if (value.kind != Scalar::Kind::kInt64 || !std::in_range<Integer>(value.integer)) {
    return typeError(key, wanted);
  }
  field = static_cast<Integer>(value.integer);
  return {};
}

Error readString(Scalar& value, std::string_view key, std::string& field) {
  if (value.kind != Scalar::Kind::kString) return typeError(key, "a string");
  field = std::move(value.text);
  return {};
}

Error readMember(Scalar& value, std::string_view key, File::Fields& fields) {
  switch (memberOf(key)) {
    case Member::kName:
      return readString(value, key, fields.name);
    case Member::kSize:
      return readInteger(value, key, "an int64", fields.size);
    case Member::kMode:
      return readInteger(value, key, "a uint32", fields.mode);
    case Member::kModTime: {
      if (value.kind != Scalar::Kind::kString) return typeError(key, "a string");
      Result<Time> time = ParseRFC3339(value.text);
      if (!time.ok()) return errors::Wrap("member \"" + std::string(key) + "\"", time.error());
      fields.mod_time = time.value();
      return {};
    }
    case Member::kIsDir:
      if (value.kind != Scalar::Kind::kBool) return typeError(key, "a bool");
      fields.is_dir = value.flag;
      return {};
    case Member::kContentType:
      return readString(value, key, fields.content_type);
    case Member::kPath:
      return readString(value, key, fields.path);
    // Unknown members are accepted whatever their value, so a record with additional members still
    // decodes.
    case Member::kUnknown:
      return {};
  }
  return {};
}

// Gathers the records of one text as the parser reads it: either one record, or an array of
// them. Members are taken as a JSON object holds them: a key repeated exactly keeps its first
// place and its last value. Whatever does not fit is noted and the parse goes on, so that a
// syntax error anywhere still counts first.
class RecordsHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  // The depth counts open containers. A lone record is the top value and begins at depth 0; a
  // listing's records begin inside its array, at depth 1.
  explicit RecordsHandler(bool listing) : listing_(listing), record_depth_(listing ? 1 : 0) {}

  // The callbacks return true throughout, which tells the parser to go on; what does not fit goes
  // to failure_ and leaves the error_code alone.
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return open(false); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_object_begin(error_code&) { return open(true); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  // The parser may hand over a string in pieces, the last of them through on_string. Pieces are
  // gathered only for a member's value, as other strings are not kept.
  bool on_string_part(json::string_view part, std::size_t, error_code&) {
    if (place() == Place::kMember) text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(json::string_view part, std::size_t, error_code&) {
    if (place() != Place::kMember) return scalar(Scalar{.kind = Scalar::Kind::kString});
    text_.append(part.data(), part.size());
    Scalar value{.kind = Scalar::Kind::kString, .text = std::move(text_)};
    // A moved-from string has no specified content, and the next value must start from an empty
    // one.
    text_.clear();
    return scalar(std::move(value));
  }
  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    if (place() == Place::kMember) key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, error_code&) {
    if (place() != Place::kMember) return true;
    key_.append(part.data(), part.size());
    // Chooses the slot that the coming value fills, a new one unless the same spelling was met
    // before. In {"size":1,"name":"a","size":2} the third key goes back to slot 0, whose 1 is then
    // replaced by 2.
    current_ = members_.size();
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == key_) current_ = i;
    }
    if (current_ == members_.size()) members_.emplace_back(std::move(key_), Scalar{});
    key_.clear();
    return true;
  }
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t v, json::string_view, error_code&) {
    return scalar(Scalar{.kind = Scalar::Kind::kInt64, .integer = v});
  }
  bool on_uint64(std::uint64_t, json::string_view, error_code&) {
    return scalar(Scalar{.kind = Scalar::Kind::kUint64});
  }
  bool on_double(double, json::string_view, error_code&) {
    return scalar(Scalar{.kind = Scalar::Kind::kDouble});
  }
  bool on_bool(bool v, error_code&) {
    return scalar(Scalar{.kind = Scalar::Kind::kBool, .flag = v});
  }
  bool on_null(error_code&) { return scalar(Scalar{}); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

  // The first thing that did not fit, or nothing.
  Error& failure() { return failure_; }
  std::vector<File::Fields>& records() { return records_; }

 private:
  // What a value stands for where it is met.
  enum class Place { kTop, kRecord, kMember, kIgnored };

  // In the listing [{"name":"a"}] the array is met at depth 0 (kTop), the object at 1 (kRecord)
  // and "a" at 2 (kMember). Skipping is tested first, because the depth inside a skipped container
  // would otherwise look like that of a member.
  Place place() const {
    if (ignoring_) return Place::kIgnored;
    if (depth_ == record_depth_) return Place::kRecord;
    if (depth_ < record_depth_) return Place::kTop;
    return Place::kMember;
  }

  void fail(Error err) {
    if (!failure_) failure_ = std::move(err);
  }

  // Everything inside the container opened now is skipped.
  void ignore() {
    ignoring_ = true;
    // The depth outside the container, saved before the increment, so that close() recognises the
    // matching end.
    ignore_depth_ = depth_;
    ++depth_;
  }

  // Raises the depth by exactly one in whichever case applies, which lets close() lower it without
  // asking what was opened.
  bool open(bool object) {
    switch (place()) {
      case Place::kIgnored:
        ++depth_;
        return true;
      case Place::kTop:
        if (object) {
          fail(errors::New("JSON value is not an array"));
          ignore();
        } else {
          ++depth_;
        }
        return true;
      case Place::kRecord:
        if (object) {
          members_.clear();
          ++depth_;
        } else {
          fail(errors::New("JSON value is not an object"));
          ignore();
        }
        return true;
      case Place::kMember:
        // Only the kind is noted, and judged when the record ends: {"size":[1]} fails there, while
        // {"other":[1]} passes as an unknown member.
        members_[current_].second = Scalar{.kind = Scalar::Kind::kContainer};
        ignore();
        return true;
    }
    return true;
  }

  // Takes [{"x":[[1]]}] as follows: the inner arrays open at depths 2 and 3 with ignore_depth_ 2,
  // the first "]" leaves depth 3 and skipping goes on, the second leaves 2 and ends it. The "}"
  // then reaches depth 1 and finishes the record, and the last "]" reaches 0 and does nothing
  // more.
  bool close() {
    --depth_;
    if (ignoring_) {
      ignoring_ = depth_ != ignore_depth_;
      return true;
    }
    if (depth_ == record_depth_) finishRecord();
    return true;
  }

  bool scalar(Scalar value) {
    switch (place()) {
      case Place::kIgnored:
        return true;
      case Place::kTop:
        fail(errors::New("JSON value is not an array"));
        return true;
      case Place::kRecord:
        // A null in a record's place counts as a record with default fields, so [null] is a
        // listing of one entry. A null in place of the listing itself is an error.
        if (value.kind == Scalar::Kind::kNull) {
          records_.emplace_back();
        } else {
          fail(errors::New("JSON value is not an object"));
        }
        return true;
      case Place::kMember:
        members_[current_].second = std::move(value);
        return true;
    }
    return true;
  }

  // Types are checked only here, when repeated keys have settled: {"size":"x","size":1} decodes
  // with size 1. After a failure nothing more is converted, as decodeRecords returns the error
  // instead of the records.
  void finishRecord() {
    if (failure_) return;
    File::Fields fields;
    // Keys that differ only in letter case are separate members that set the same field in order
    // of first appearance: {"name":"a","NAME":"b","name":"c"} ends with "b".
    for (auto& [key, value] : members_) {
      // A null leaves the field as it is: the default, or what an earlier spelling of the key has
      // set.
      if (value.kind == Scalar::Kind::kNull) continue;
      if (Error err = readMember(value, key, fields)) return fail(std::move(err));
    }
    records_.push_back(std::move(fields));
  }

  bool listing_;
  std::size_t record_depth_;
  std::size_t depth_ = 0;
  bool ignoring_ = false;
  std::size_t ignore_depth_ = 0;
  std::vector<std::pair<std::string, Scalar>> members_;
  // Index in members_ of the key read last; it is meaningful from on_key until that key's value
  // has been stored.
  std::size_t current_ = 0;
  std::string key_;
  std::string text_;
  std::vector<File::Fields> records_;
  Error failure_;
};

// The records of one stored record (listing false) or of a stored listing, in one pass.
Result<std::vector<File::Fields>> decodeRecords(std::string_view data, bool listing) {
  json::parse_options options;
  // A record inside a listing has the nesting a record alone has.
  if (listing) ++options.max_depth;
  json::basic_parser<RecordsHandler> parser(options, listing);
  error_code ec;
  // False says that no more input follows, so a text that breaks off midway is an error. The
  // parser stops after the first complete value; bytes left over, as in {}{}, are turned into an
  // error below.
  std::size_t used = parser.write_some(false, data.data(), data.size(), ec);
  if (!ec && used < data.size()) ec = json::error::extra_data;
  if (ec) return errors::New("invalid JSON: " + ec.message());
  if (parser.handler().failure()) return parser.handler().failure();
  // UnmarshalJSON takes the first record without checking, so there must be exactly one here.
  if (!listing && parser.handler().records().size() != 1) {
    return errors::New("JSON value is not an object");
  }
  return std::move(parser.handler().records());
}

}  // namespace

Result<std::string> File::MarshalJSON() const {
  Result<std::string> mod_time = FormatRFC3339(fields_.mod_time);
  if (!mod_time.ok()) return errors::Wrap("modTime", mod_time.error());
  std::string out;
  // Only an estimate: an escape can turn one byte into six, and the string then grows by itself.
  out.reserve(96 + fields_.name.size() + fields_.content_type.size() + fields_.path.size());
  out += R"({"name":)";
  appendQuoted(out, fields_.name);
  out += R"(,"size":)";
  appendInteger(out, fields_.size);
  out += R"(,"mode":)";
  appendInteger(out, fields_.mode);
  // The quotes around the time stand in the literals here and after it, since RFC 3339 text has no
  // character that needs escaping.
  out += R"(,"modTime":")";
  out += mod_time.value();
  out += R"(","isDir":)";
  out += fields_.is_dir ? "true" : "false";
  out += R"(,"contentType":)";
  appendQuoted(out, fields_.content_type);
  out += R"(,"path":)";
  appendQuoted(out, fields_.path);
  out += '}';
  return out;
}

Error File::UnmarshalJSON(std::string_view data) {
  try {
    Result<std::vector<Fields>> decoded = decodeRecords(data, false);
    if (!decoded.ok()) return decoded.error();
    // Reached only when the whole text has decoded, so an error leaves the old fields in place. On
    // success they are replaced entirely: a member absent from the text gets its default, not its
    // former value.
    fields_ = std::move(decoded->front());
    return {};
  } catch (const std::exception& e) {
    return errors::New(std::string("decoding a file record: ") + e.what());
  }
}

// One entry that does not fit fails the whole listing; no partial result is returned. The text []
// gives an empty listing, not an error.
Result<std::vector<FileInfoPtr>> UnmarshalListing(std::string_view data) {
  try {
    Result<std::vector<File::Fields>> decoded = decodeRecords(data, true);
    if (!decoded.ok()) return decoded.error();
    std::vector<FileInfoPtr> entries;
    entries.reserve(decoded->size());
    for (File::Fields& fields : decoded.value()) {
      entries.push_back(std::make_shared<const File>(std::move(fields)));
    }
    return entries;
  } catch (const std::exception& e) {
    return errors::New(std::string("decoding a listing: ") + e.what());
  }
}

Result<std::string> MarshalListing(const std::vector<FileInfoPtr>& entries) {
  std::string out = "[";
  for (const FileInfoPtr& entry : entries) {
    // Entries must not be null. Copying into a File lets one writer serve whatever implementation
    // of BasicFileInfo is behind the pointer, and an entry whose time cannot be formatted fails
    // the whole listing.
    Result<std::string> stored = ParseToFile(*entry).MarshalJSON();
    if (!stored.ok()) return stored.error();
    // A size above 1 means that an entry already follows the bracket; no entries at all give [].
    if (out.size() > 1) out += ',';
    out += stored.value();
  }
  out += ']';
  return out;
}

File ParseToFile(const BasicFileInfo& info) {
  // Content type and path come from the full information alone; without it they are stored as
  // empty strings.
  const auto* full = info.Full();
  return File({
      .name = info.Name(),
      .size = info.Size(),
      .mode = info.Mode(),
      .mod_time = info.ModTime(),
      .is_dir = info.IsDir(),
      .content_type = full != nullptr ? full->ContentType() : std::string(),
      .path = full != nullptr ? full->Path() : std::string(),
  });
}

}  // namespace tavelin::filesystem
