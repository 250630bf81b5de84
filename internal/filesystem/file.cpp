#include "internal/filesystem/file.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <exception>
#include <utility>

#include "internal/platform/strings/strings.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::filesystem {

namespace {

namespace json = boost::json;

void appendEscapedByte(std::string& out, char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  auto byte = static_cast<unsigned char>(c);
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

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

Error typeError(std::string_view key, std::string_view wanted) {
  return errors::New("member \"" + std::string(key) + "\" is not " + std::string(wanted));
}

// Only JSON integers count: Boost.JSON gives a double for a fraction, an exponent or a number
// beyond uint64.
template <typename Integer>
Error readInteger(const json::value& value, std::string_view key, std::string_view wanted,
                  Integer& field) {
  if (!value.is_int64() || !std::in_range<Integer>(value.get_int64())) {
    return typeError(key, wanted);
  }
  field = static_cast<Integer>(value.get_int64());
  return {};
}

Error readString(const json::value& value, std::string_view key, std::string& field) {
  if (!value.is_string()) return typeError(key, "a string");
  field.assign(value.get_string().data(), value.get_string().size());
  return {};
}

Error readMember(const json::value& value, std::string_view key, File::Fields& fields) {
  switch (memberOf(key)) {
    case Member::kName:
      return readString(value, key, fields.name);
    case Member::kSize:
      return readInteger(value, key, "an int64", fields.size);
    case Member::kMode:
      return readInteger(value, key, "a uint32", fields.mode);
    case Member::kModTime: {
      if (!value.is_string()) return typeError(key, "a string");
      const json::string& text = value.get_string();
      Result<Time> time = ParseRFC3339(std::string_view(text.data(), text.size()));
      if (!time.ok()) return errors::Wrap("member \"" + std::string(key) + "\"", time.error());
      fields.modTime = time.value();
      return {};
    }
    case Member::kIsDir:
      if (!value.is_bool()) return typeError(key, "a bool");
      fields.isDir = value.get_bool();
      return {};
    case Member::kContentType:
      return readString(value, key, fields.contentType);
    case Member::kPath:
      return readString(value, key, fields.path);
    case Member::kUnknown:
      return {};
  }
  return {};
}

Result<File::Fields> decodeFields(std::string_view data) {
  boost::system::error_code ec;
  json::value document = json::parse(json::string_view(data.data(), data.size()), ec);
  if (ec) return errors::New("invalid JSON: " + ec.message());
  File::Fields fields;
  if (document.is_null()) return fields;
  if (!document.is_object()) return errors::New("JSON value is not an object");
  for (const json::key_value_pair& member : document.get_object()) {
    if (member.value().is_null()) continue;
    std::string_view key(member.key().data(), member.key().size());
    if (Error err = readMember(member.value(), key, fields)) return err;
  }
  return fields;
}

}  // namespace

Result<std::string> File::MarshalJSON() const {
  Result<std::string> modTime = FormatRFC3339(fields_.modTime);
  if (!modTime.ok()) return errors::Wrap("modTime", modTime.error());
  std::string out;
  out.reserve(96 + fields_.name.size() + fields_.contentType.size() + fields_.path.size());
  out += R"({"name":)";
  appendQuoted(out, fields_.name);
  out += R"(,"size":)";
  appendInteger(out, fields_.size);
  out += R"(,"mode":)";
  appendInteger(out, fields_.mode);
  out += R"(,"modTime":")";
  out += modTime.value();
  out += R"(","isDir":)";
  out += fields_.isDir ? "true" : "false";
  out += R"(,"contentType":)";
  appendQuoted(out, fields_.contentType);
  out += R"(,"path":)";
  appendQuoted(out, fields_.path);
  out += '}';
  return out;
}

Error File::UnmarshalJSON(std::string_view data) {
  try {
    Result<Fields> decoded = decodeFields(data);
    if (!decoded.ok()) return decoded.error();
    fields_ = std::move(decoded).value();
    return {};
  } catch (const std::exception& e) {
    return errors::New(std::string("decoding a file record: ") + e.what());
  }
}

File ParseToFile(const BasicFileInfo& info) {
  const auto* full = dynamic_cast<const FileInfo*>(&info);
  return File({
      .name = info.Name(),
      .size = info.Size(),
      .mode = info.Mode(),
      .modTime = info.ModTime(),
      .isDir = info.IsDir(),
      .contentType = full != nullptr ? full->ContentType() : std::string(),
      .path = full != nullptr ? full->Path() : std::string(),
  });
}

}  // namespace tavelin::filesystem
