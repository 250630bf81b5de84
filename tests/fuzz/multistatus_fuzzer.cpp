// Multi-status bodies, from two kinds of input picked by the first byte.
//  - Text: the second byte picks where the body is split; decoding it in two pieces must give
//    what decoding it whole gives.
//  - Built: a well-formed body assembled from fuzzed elements, properties, namespaces, escapes,
//    comments and encodings, or one broken in a known way, fed in fuzzed pieces: it decodes to
//    the responses it was built from, or fails, whole and in pieces alike.
// The responses then go through the entry rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/multistatus.h"
#include "internal/filesystem/webdav_entry.h"
#include "pieces.h"

namespace {

using namespace tavelin::filesystem;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkEntries(const std::vector<DavResponse>& responses) {
  const std::string folder = "/Page/";
  tavelin::Result<std::vector<FileInfoPtr>> listing = ListingFromAnswer(folder, responses);
  if (listing.ok()) {
    for (const FileInfoPtr& info : listing.value()) {
      const auto& entry = dynamic_cast<const WebdavEntry&>(*info);
      check(entry.Path().starts_with(folder), "entry outside its folder");
      check(entry.Size() >= 0, "negative size");
      check(!entry.IsDir() || (entry.Size() == 0 && entry.Path().ends_with('/')),
            "folder with a size or without its slash");
      check(entry.Mode() == (entry.IsDir() ? 2147484157u : 436u), "wrong mode");
      check(!entry.String().empty(), "no text form");
    }
  }
  std::optional<FileInfoPtr> lookup = LookupFromAnswer("/Page/x", responses);
  if (lookup) {
    const auto& entry = dynamic_cast<const WebdavEntry&>(**lookup);
    check(entry.Path().starts_with("/Page/x"), "lookup names another path");
  }
}

void checkText(std::string_view input) {
  if (input.empty()) return;
  std::string_view body = input.substr(1);
  tavelin::Result<std::vector<DavResponse>> whole = DecodeMultistatus(body);

  MultistatusDecoder pieces;
  std::size_t cut = static_cast<unsigned char>(input[0]) % (body.size() + 1);
  pieces.Feed(body.substr(0, cut));
  pieces.Feed(body.substr(cut));
  tavelin::Result<std::vector<DavResponse>> split = pieces.Finish();
  // Where expat places an error may depend on where a piece ended; that it fails may not.
  check(split.ok() == whole.ok(), "decoding in pieces fails differently");
  if (!whole.ok()) return;
  check(split.value() == whole.value(), "decoding in pieces differs");
  checkEntries(whole.value());
}

constexpr std::string_view kDav = "DAV:";
// Namespaces an element may be in; "" is none.
constexpr std::string_view kSpaces[] = {kDav, kDav,   kDav, "urn:o", "http://apache.org/dav/props/",
                                        "",   "dav:", "DAV"};
constexpr std::string_view kPrefixes[] = {"d", "D", "a", "ns0", "lp1"};
constexpr std::string_view kProperties[] = {"displayname",    "resourcetype", "getcontentlength",
                                            "getcontenttype", "getetag",      "getlastmodified"};
constexpr std::string_view kNames[] = {
    "response", "href",  "propstat",         "prop",          "status",       "collection",
    "x",        "error", "lockdiscovery",    "supportedlock", "creationdate", "responsedescription",
    "location", "a.b",   "getcontentlength", "getetag",       "Response",     "_u-1"};
// As long as names that are read, but one letter off.
constexpr std::string_view kNearNames[] = {
    "responsE",       "hreF",           "propstaT",    "proP",         "statuS",
    "collectioN",     "getetaG",        "displaynamE", "resourcetypE", "getcontentlengtH",
    "getcontenttypE", "getlastmodifieD"};

bool isProperty(std::string_view local) {
  return std::find(std::begin(kProperties), std::end(kProperties), local) != std::end(kProperties);
}

// Where an element is, as far as it matters which of its children are read.
enum class At { kOutside, kResponse, kPropstat, kProp, kResourceType, kText, kIgnored };

// Whether an element named so is read at that place; an element that is not is passed over with
// all it holds.
bool isRead(At at, std::string_view space, std::string_view local) {
  switch (at) {
    case At::kOutside:
      return local == "response";
    case At::kResponse:
      return space == kDav && (local == "href" || local == "propstat");
    case At::kPropstat:
      return space == kDav && (local == "prop" || local == "status");
    case At::kProp:
      return space == kDav && isProperty(local);
    case At::kResourceType:
      return local == "collection";
    default:
      return false;
  }
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string widen(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// A body as built, with what decoding it must give.
class Body {
 public:
  explicit Body(FuzzedDataProvider& in) : in_(in) {}

  void Build() {
    prolog();
    documentElement();
    std::size_t root_end = out_.size();
    misc(true);
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 13:
        // Cut anywhere before the end of the root element.
        out_.resize(in_.ConsumeIntegralInRange<std::size_t>(0, root_end - 1));
        fails_ = true;
        break;
      case 14:
        out_ += in_.PickValueInArray<std::string_view>({"<x/>", "text", "<", "&amp;"});
        fails_ = true;
        break;
      case 15:
        // No entity is declared, so a reference to one fails, between any two tags.
        out_.insert(gaps_[in_.ConsumeIntegralInRange<std::size_t>(0, gaps_.size() - 1)],
                    "&undeclared;");
        fails_ = true;
        break;
      default:
        break;
    }
    if (max_depth_ > 256) fails_ = true;
  }

  const std::string& Text() const { return out_; }
  bool Fails() const { return fails_; }
  const std::vector<DavResponse>& Responses() const { return responses_; }

 private:
  enum class Encoding { kUtf8, kLatin1, kAscii };

  struct Element {
    std::string qname;
    std::size_t bindings;
  };

  // Mostly DAV:multistatus, by any prefix or the default namespace; else a response, another
  // name or a multistatus of another namespace, each of which fails however sound its inside.
  void documentElement() {
    if (in_.ConsumeIntegralInRange(0, 15) == 15) {
      response(in_.PickValueInArray(kSpaces));
      fails_ = true;
      return;
    }
    std::string_view space = kDav;
    std::string_view local = "multistatus";
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 13:
        local = in_.PickValueInArray<std::string_view>({"multistatuS", "Multistatus", "error"});
        break;
      case 14:
        space = in_.PickValueInArray(kSpaces);
        break;
      case 15:
        space = in_.PickValueInArray(kSpaces);
        local = notNamed(At::kOutside);
        break;
      default:
        break;
    }
    open(space, local);
    outside(0);
    close();
    if (space != kDav || local != "multistatus") fails_ = true;
  }

  // Whether another element fits: bounds the body's size whatever the input.
  bool more() { return elements_ < 600 && in_.remaining_bytes() > 0 && in_.ConsumeBool(); }

  void prolog() {
    int encoding = in_.ConsumeIntegralInRange(0, 7);
    encoding_ = encoding < 5   ? Encoding::kUtf8
                : encoding < 7 ? Encoding::kLatin1
                               : Encoding::kAscii;
    if (encoding_ == Encoding::kUtf8) {
      if (in_.ConsumeIntegralInRange(0, 7) == 7) out_ += "\xEF\xBB\xBF";
      out_ += in_.PickValueInArray<std::string_view>(
          {"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>", "",
           "<?xml version='1.0' encoding='utf-8' standalone='yes'?>"});
    } else if (encoding_ == Encoding::kLatin1) {
      out_ += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    } else {
      out_ += "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>";
    }
    misc(true);
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 13:
        out_ += "<!DOCTYPE multistatus>";
        break;
      case 14:
        out_ += "<!DOCTYPE multistatus [<!ELEMENT multistatus ANY><!-- c -->]>";
        break;
      case 15:
        out_ += in_.PickValueInArray<std::string_view>(
            {"<!DOCTYPE m [<!ENTITY a \"b\">]>", "<!DOCTYPE m [<!ENTITY % p \"x\">]>",
             "<!DOCTYPE m [<!ENTITY e SYSTEM \"e.xml\">]>"});
        fails_ = true;
        break;
      default:
        break;
    }
    misc(true);
  }

  // Comments, processing instructions and, where it means nothing, white space.
  void misc(bool blanks) {
    while (in_.ConsumeIntegralInRange(0, 3) == 3) {
      switch (in_.ConsumeIntegralInRange(0, blanks ? 3 : 1)) {
        case 0:
          out_ += "<!--" + word() + " - " + word() + "-->";
          break;
        case 1:
          out_ += "<?t" + word() + " " + word() + "?>";
          break;
        default:
          out_ += in_.PickValueInArray<std::string_view>({" ", "\n", "\r\n", "\t", "  \n  "});
          break;
      }
    }
  }

  std::string word() {
    std::string w;
    for (int n = in_.ConsumeIntegralInRange(0, 6); n > 0; --n) {
      w += static_cast<char>('a' + in_.ConsumeIntegralInRange(0, 25));
    }
    return w;
  }

  std::string_view pickName() {
    return in_.ConsumeIntegralInRange(0, 3) < 3 ? in_.PickValueInArray(kNames)
                                                : in_.PickValueInArray(kNearNames);
  }

  // The element's name with a prefix bound to space, the default namespace, or a binding made on
  // the element itself.
  void open(std::string_view space, std::string_view local, bool empty = false) {
    ++elements_;
    std::size_t mark = bindings_.size();
    std::string prefix;
    std::string attributes;
    bool named = false;
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        for (std::string_view p : kPrefixes) {
          if (!space.empty() && resolve(p) == space) {
            prefix = p;
            named = true;
            break;
          }
        }
        break;
      case 1:
        named = resolve("") == space;
        break;
      case 2:
        if (space.empty()) break;
        prefix = in_.PickValueInArray(kPrefixes);
        bindings_.emplace_back(prefix, space);
        attributes += " xmlns:" + prefix + "=\"" + std::string(space) + "\"";
        named = true;
        break;
      default:
        break;
    }
    if (!named) {
      prefix.clear();
      bindings_.emplace_back("", space);
      attributes += " xmlns=\"" + std::string(space) + "\"";
    }
    for (std::string_view name : {" id=", " lang=", " x="}) {
      if (in_.ConsumeIntegralInRange(0, 7) != 7) continue;
      attributes += name;
      attributes += '"';
      write(attributes, text(kFree), true);
      attributes += '"';
    }
    std::string qname = prefix.empty() ? std::string(local) : prefix + ":" + std::string(local);
    out_ += "<" + qname + attributes + (empty ? "/>" : ">");
    if (empty) {
      bindings_.resize(mark);
      max_depth_ = std::max(max_depth_, depth_ + 1);
      gaps_.push_back(out_.size());
      return;
    }
    open_.push_back({qname, mark});
    max_depth_ = std::max(max_depth_, ++depth_);
    gaps_.push_back(out_.size());
  }

  void close() {
    out_ += "</" + open_.back().qname + ">";
    bindings_.resize(open_.back().bindings);
    open_.pop_back();
    --depth_;
    gaps_.push_back(out_.size());
  }

  std::string_view resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return "";
  }

  // Outside any response: responses at any depth, among elements and text that mean nothing.
  void outside(int level) {
    while (more()) {
      switch (in_.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
        case 2:
          response(in_.ConsumeIntegralInRange(0, 7) < 7 ? kDav : in_.PickValueInArray(kSpaces));
          break;
        case 3:
          if (level < 4) {
            open(in_.PickValueInArray(kSpaces), notNamed(At::kOutside));
            outside(level + 1);
            close();
          }
          break;
        case 4: {
          // A chain of elements around a response, at times deeper than the decoder allows.
          std::size_t links = in_.ConsumeIntegralInRange(0, 7) == 7
                                  ? in_.ConsumeIntegralInRange<std::size_t>(240, 270)
                                  : in_.ConsumeIntegralInRange<std::size_t>(1, 8);
          for (std::size_t i = 0; i < links; ++i) open(kDav, "x");
          response(kDav);
          for (std::size_t i = 0; i < links; ++i) close();
          break;
        }
        case 5:
          passedOver(At::kOutside, 0);
          break;
        case 6:
          content(nullptr, At::kOutside);
          break;
        default:
          misc(true);
          break;
      }
    }
  }

  // A local name that is not read at that place, in whatever namespace.
  std::string_view notNamed(At at) {
    std::string_view local = pickName();
    if (isRead(at, kDav, local) || (at == At::kOutside && local == "response")) return "x";
    return local;
  }

  // An element that the decoder passes over at that place, with anything inside, except that
  // outside a response nothing in it may be a response.
  void passedOver(At at, int level) {
    // Mostly in DAV:, where a name that is not read there is the case that counts.
    std::string_view space = in_.ConsumeBool() ? kDav : in_.PickValueInArray(kSpaces);
    std::string_view local = pickName();
    if (isRead(at, space, local)) space = "urn:o";
    if (isRead(at, space, local) || (at == At::kOutside && local == "response")) local = "x";
    if (in_.ConsumeBool()) return open(space, local, true);
    open(space, local);
    while (more()) {
      if (level < 3 && in_.ConsumeBool()) {
        passedOver(at == At::kOutside ? At::kOutside : At::kIgnored, level + 1);
      } else {
        content(nullptr, at == At::kOutside ? At::kOutside : At::kIgnored);
      }
    }
    close();
  }

  void response(std::string_view space) {
    open(space, "response");
    DavResponse r;
    while (more()) {
      switch (in_.ConsumeIntegralInRange(0, 6)) {
        case 0:
        case 1:
          open(kDav, "href");
          r.href.clear();
          content(&r.href, At::kText, kHref);
          close();
          break;
        case 2:
        case 3:
          propstat(r);
          break;
        case 4:
          passedOver(At::kResponse, 0);
          break;
        case 5:
          content(nullptr, At::kResponse);
          break;
        default:
          misc(true);
          break;
      }
    }
    close();
    responses_.push_back(std::move(r));
  }

  void propstat(DavResponse& r) {
    open(kDav, "propstat");
    DavProperties properties;
    std::string status;
    while (more()) {
      switch (in_.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1:
          prop(properties);
          break;
        case 2:
          open(kDav, "status");
          status.clear();
          content(&status, At::kText, Kind::kStatus);
          close();
          break;
        case 3:
          passedOver(At::kPropstat, 0);
          break;
        case 4:
          content(nullptr, At::kPropstat);
          break;
        default:
          misc(true);
          break;
      }
    }
    close();
    // The first propstat that says 200 gives the properties.
    if (!r.properties && status.find("200") != std::string::npos) r.properties = properties;
  }

  void prop(DavProperties& p) {
    open(kDav, "prop");
    while (more()) {
      switch (in_.ConsumeIntegralInRange(0, 9)) {
        case 0:
          textProperty("displayname", p.display_name, Kind::kFree);
          break;
        case 1:
          textProperty("getcontentlength", p.content_length, Kind::kLength);
          break;
        case 2:
          textProperty("getcontenttype", p.content_type, Kind::kType);
          break;
        case 3:
          textProperty("getetag", p.etag, Kind::kEtag);
          break;
        case 4:
          textProperty("getlastmodified", p.last_modified, Kind::kDate);
          break;
        case 5:
        case 6:
          resourceType(p);
          break;
        case 7:
          passedOver(At::kProp, 0);
          break;
        case 8:
          content(nullptr, At::kProp);
          break;
        default:
          misc(true);
          break;
      }
    }
    close();
  }

  void textProperty(std::string_view name, std::string& value, int kind) {
    bool empty = in_.ConsumeIntegralInRange(0, 7) == 7;
    open(kDav, name, empty);
    value.clear();
    if (empty) return;
    content(&value, At::kText, kind);
    close();
  }

  void resourceType(DavProperties& p) {
    bool empty = in_.ConsumeIntegralInRange(0, 7) == 7;
    open(kDav, "resourcetype", empty);
    p.is_collection = false;
    if (empty) return;
    while (more()) {
      switch (in_.ConsumeIntegralInRange(0, 3)) {
        case 0:
          // In any namespace; what it holds does not matter.
          p.is_collection = true;
          if (in_.ConsumeBool()) {
            open(in_.PickValueInArray(kSpaces), "collection", true);
          } else {
            open(in_.PickValueInArray(kSpaces), "collection");
            content(nullptr, At::kIgnored);
            close();
          }
          break;
        case 1:
          passedOver(At::kResourceType, 0);
          break;
        case 2:
          content(nullptr, At::kResourceType);
          break;
        default:
          misc(true);
          break;
      }
    }
    close();
  }

  // What a text is made of.
  enum Kind { kFree, kHref, kLength, kType, kEtag, kDate, kStatus };

  std::u32string text(int kind) {
    std::u32string t;
    auto piece = [&](std::initializer_list<const std::string_view> pieces) {
      t += widen(in_.PickValueInArray(pieces));
    };
    switch (kind) {
      case kHref:
        for (int n = in_.ConsumeIntegralInRange(0, 4); n > 0; --n) {
          piece({"/Page/", "/Page/x", "x/", "a b", "%20", "%c3%bc", "%2F", "%zz", "%", "..", "/",
                 "http://share.example/Page/"});
        }
        break;
      case kLength:
        piece({"0", "1", "4096", "9223372036854775807", "9223372036854775808", "-1", "+5", " 5", "",
               "12a", "007", "18446744073709551616"});
        break;
      case kType:
        piece({"text/plain", "image/png", "text/html; charset=utf-8", "", "application/x"});
        break;
      case kEtag:
        piece({"\"5e-1a\"", "W/\"x\"", "", "\"\""});
        break;
      case kDate:
        date(t);
        break;
      case kStatus:
        piece({"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 2000", "200",
               "HTTP/1.1 500 Internal Server Error", "", "HTTP/1.1 20 0"});
        break;
      default:
        break;
    }
    // Free characters, now and then, or always for free text.
    std::size_t extra = kind == kFree || in_.ConsumeIntegralInRange(0, 7) == 7
                            ? in_.ConsumeIntegralInRange<std::size_t>(0, 12)
                            : 0;
    for (std::size_t i = 0; i < extra; ++i) {
      char32_t c = character();
      t.insert(in_.ConsumeIntegralInRange<std::size_t>(0, t.size()), 1, c);
    }
    return t;
  }

  // "Mon, 02 Jan 2006 15:04:05 GMT" from fields each of which may be wrong.
  void date(std::u32string& t) {
    // Two digits, now and then one of them spoilt.
    auto two = [&](int max) {
      int v = in_.ConsumeIntegralInRange(0, max);
      t += static_cast<char32_t>('0' + v / 10);
      t += static_cast<char32_t>('0' + v % 10);
      if (in_.ConsumeIntegralInRange(0, 15) == 15) {
        t[t.size() - 1 - in_.ConsumeBool()] = in_.PickValueInArray<char32_t>({' ', 'x', '+', '/'});
      }
    };
    t += widen(in_.PickValueInArray<std::string_view>(
        {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "mon", "SUN", "Xyz", "Mox", "Sux"}));
    t += widen(in_.ConsumeIntegralInRange(0, 15) < 15 ? ", " : " ,");
    two(39);
    t += ' ';
    t += widen(in_.PickValueInArray<std::string_view>({"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                                                       "jan", "DEC", "Foo", "Jax", "Dxc"}));
    t += ' ';
    two(99);
    two(99);
    t += ' ';
    two(29);
    t += ':';
    two(69);
    t += ':';
    two(69);
    t += ' ';
    if (in_.ConsumeIntegralInRange(0, 3) < 3) {
      t += widen(in_.PickValueInArray<std::string_view>(
          {"GMT", "GMT", "UTC", "CET", "CEST", "+0000", "gmt", "ABCDEF", "AB", ""}));
      return;
    }
    // A zone of letters, at times with a character next to them.
    for (int n = in_.ConsumeIntegralInRange(2, 6); n > 0; --n) {
      t += in_.ConsumeIntegralInRange(0, 7) < 7
               ? in_.ConsumeIntegralInRange<char32_t>('A', 'Z')
               : in_.PickValueInArray<char32_t>({'@', '[', 'a', '0'});
    }
  }

  // A character that XML allows, mostly ASCII and always one with a meaning in markup.
  char32_t character() {
    switch (in_.ConsumeIntegralInRange(0, 9)) {
      case 0:
        return in_.PickValueInArray<char32_t>({'<', '&', '>', ']', '"', '\'', '%', '/', ' '});
      case 1:
        return in_.PickValueInArray<char32_t>({'\t', '\n', '\r'});
      case 2:
        return in_.PickValueInArray<char32_t>({0xE9, 0xFC, 0xA0, 0x20AC, 0xFFFD, 0x1F600});
      case 3: {
        char32_t c = in_.ConsumeIntegralInRange<char32_t>(0xA0, 0x10FFFF);
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return 0xE000;
        return c;
      }
      default:
        return in_.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
    }
  }

  bool encodable(char32_t c) const {
    switch (encoding_) {
      case Encoding::kUtf8:
        return true;
      case Encoding::kLatin1:
        return c <= 0xFF;
      default:
        return c <= 0x7F;
    }
  }

  void literal(std::string& out, char32_t c) {
    if (encoding_ == Encoding::kUtf8) return appendUtf8(out, c);
    out += static_cast<char>(c);
  }

  void reference(std::string& out, char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, in_.ConsumeBool() ? "&#%u;" : "&#x%X;",
                  static_cast<unsigned>(c));
    out += buffer;
  }

  // Appends t to out as character data, or as an attribute value, in a form chosen character by
  // character.
  void write(std::string& out, const std::u32string& t, bool attribute) {
    bool cdata = false;
    for (char32_t c : t) {
      if (!attribute && in_.ConsumeIntegralInRange(0, 15) == 15) {
        out += cdata ? "]]>" : "<![CDATA[";
        cdata = !cdata;
      }
      // Markup characters, a CR (which a parser would turn into LF) and a ">" after "]]".
      bool special = c == '<' || c == '&' || c == '\r' || (attribute && c == '"') ||
                     (c == '>' && std::string_view(out).ends_with("]]"));
      if (cdata) {
        if (encodable(c) && c != '\r' && !(c == '>' && std::string_view(out).ends_with("]]"))) {
          literal(out, c);
          continue;
        }
        out += "]]>";
        cdata = false;
      }
      switch (special || !encodable(c) ? 1 + in_.ConsumeIntegralInRange(0, 2)
                                       : in_.ConsumeIntegralInRange(0, 7)) {
        case 1:
        case 2:
          reference(out, c);
          break;
        case 3: {
          constexpr std::pair<char32_t, std::string_view> kNamed[] = {
              {'<', "&lt;"}, {'&', "&amp;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
          auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [c](const auto& entry) { return entry.first == c; });
          if (named != std::end(kNamed)) {
            out += named->second;
          } else {
            reference(out, c);
          }
          break;
        }
        default:
          literal(out, c);
          break;
      }
    }
    if (cdata) out += "]]>";
  }

  // The character data of an element at that place, in runs between comments, processing
  // instructions and elements that are passed over; target, if any, gets what it says.
  void content(std::string* target, At at, int kind = kFree) {
    for (int runs = in_.ConsumeIntegralInRange(1, 3); runs > 0; --runs) {
      std::u32string t = text(target != nullptr ? kind : kFree);
      write(out_, t, false);
      if (target != nullptr) {
        for (char32_t c : t) appendUtf8(*target, c);
      }
      if (runs == 1) break;
      switch (in_.ConsumeIntegralInRange(0, 3)) {
        case 0:
          misc(false);
          break;
        case 1:
          if (at == At::kText || at == At::kIgnored) passedOver(At::kIgnored, 2);
          break;
        default:
          break;
      }
    }
  }

  FuzzedDataProvider& in_;
  std::string out_;
  bool fails_ = false;
  std::vector<DavResponse> responses_;
  Encoding encoding_ = Encoding::kUtf8;
  std::vector<std::pair<std::string, std::string_view>> bindings_;
  std::vector<Element> open_;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = 0;
  std::size_t elements_ = 0;
  // Where the body is between two tags, so that text put there is character data.
  std::vector<std::size_t> gaps_;
};

std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

void print(const char* title, const std::vector<DavResponse>& responses) {
  std::fprintf(stderr, "%s:\n", title);
  for (const DavResponse& r : responses) {
    std::fprintf(stderr, "  href '%s'", escaped(r.href).c_str());
    if (const auto& p = r.properties) {
      std::fprintf(stderr, " name '%s' collection %d length '%s' type '%s' etag '%s' modified '%s'",
                   escaped(p->display_name).c_str(), p->is_collection,
                   escaped(p->content_length).c_str(), escaped(p->content_type).c_str(),
                   escaped(p->etag).c_str(), escaped(p->last_modified).c_str());
    }
    std::fprintf(stderr, "\n");
  }
}

// For a report: the body, what it holds and what it decoded to.
void dump(const std::string& body, bool fails, const std::vector<DavResponse>& want,
          const tavelin::Result<std::vector<DavResponse>>& got) {
  std::fprintf(stderr, "body: %s\n", escaped(body).c_str());
  if (fails) std::fprintf(stderr, "built to fail\n");
  print("built", want);
  if (got.ok()) {
    print("decoded", got.value());
  } else {
    std::fprintf(stderr, "decoding failed: %s\n", got.error().Message().c_str());
  }
}

void checkBuilt(FuzzedDataProvider& in) {
  std::string steps = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 8));
  Body body(in);
  body.Build();
  tavelin::Result<std::vector<DavResponse>> whole = DecodeMultistatus(body.Text());
  MultistatusDecoder decoder;
  for (std::string_view piece : tavelin::fuzz::Pieces(body.Text(), steps)) decoder.Feed(piece);
  tavelin::Result<std::vector<DavResponse>> split = decoder.Finish();
  auto check = [&](bool holds, const char* what) {
    if (!holds) dump(body.Text(), body.Fails(), body.Responses(), whole.ok() ? split : whole);
    ::check(holds, what);
  };
  if (body.Fails()) {
    check(!whole.ok() && !split.ok(), "a broken body decodes");
    return;
  }
  check(whole.ok() && split.ok(), "a well-formed body does not decode");
  check(whole.value() == body.Responses(), "a body decodes to other responses than it holds");
  check(split.value() == body.Responses(), "a body in pieces decodes to other responses");
  checkEntries(whole.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    checkText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  checkBuilt(in);
  return 0;
}
