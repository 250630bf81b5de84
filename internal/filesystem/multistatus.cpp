#include "internal/filesystem/multistatus.h"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavelin::filesystem {
namespace {

// Expat joins a namespace and a local name with this; a space occurs in neither.
constexpr char kNamespaceSeparator = ' ';
constexpr std::string_view kDav = "DAV:";
// Far deeper than any multi-status; each open element costs expat memory until it closes.
constexpr std::size_t kMaxDepth = 256;

// What an open element within a response element is to the decoder.
enum class Role : std::uint8_t {
  kResponse,
  kHref,
  kPropstat,
  kStatus,
  kProp,
  kDisplayName,
  kResourceType,
  kContentLength,
  kContentType,
  kEtag,
  kLastModified,
};

struct Name {
  std::string_view space;
  std::string_view local;

  bool IsDav(std::string_view want) const { return space == kDav && local == want; }
};

Name splitName(const XML_Char* name) {
  std::string_view full(name);
  std::size_t cut = full.rfind(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {{}, full};
  return {full.substr(0, cut), full.substr(cut + 1)};
}

std::optional<Role> propertyRole(const Name& n) {
  if (n.space != kDav) return std::nullopt;
  if (n.local == "displayname") return Role::kDisplayName;
  if (n.local == "resourcetype") return Role::kResourceType;
  if (n.local == "getcontentlength") return Role::kContentLength;
  if (n.local == "getcontenttype") return Role::kContentType;
  if (n.local == "getetag") return Role::kEtag;
  if (n.local == "getlastmodified") return Role::kLastModified;
  return std::nullopt;
}

}  // namespace

struct MultistatusDecoder::State {
  XML_Parser parser = nullptr;
  bool stopped = false;
  // Why the reading stopped before the end of the body; empty while it goes on.
  std::string failure;
  std::size_t depth = 0;
  std::vector<DavResponse> done;

  // Within a response element: the roles of the open elements that matter, and how deep the
  // open elements that do not matter go below them.
  std::vector<Role> open;
  std::size_t ignored_depth = 0;
  DavResponse response;
  DavProperties propstat_properties;
  std::string propstat_status;

  // The text that character data of the innermost open element goes to, if any.
  std::string* text() {
    if (open.empty() || ignored_depth > 0) return nullptr;
    switch (open.back()) {
      case Role::kHref:
        return &response.href;
      case Role::kStatus:
        return &propstat_status;
      case Role::kDisplayName:
        return &propstat_properties.display_name;
      case Role::kContentLength:
        return &propstat_properties.content_length;
      case Role::kContentType:
        return &propstat_properties.content_type;
      case Role::kEtag:
        return &propstat_properties.etag;
      case Role::kLastModified:
        return &propstat_properties.last_modified;
      default:
        return nullptr;
    }
  }

  std::optional<Role> childRole(Role parent, const Name& n) {
    switch (parent) {
      case Role::kResponse:
        if (n.IsDav("href")) return Role::kHref;
        if (n.IsDav("propstat")) return Role::kPropstat;
        return std::nullopt;
      case Role::kPropstat:
        if (n.IsDav("prop")) return Role::kProp;
        if (n.IsDav("status")) return Role::kStatus;
        return std::nullopt;
      case Role::kProp:
        return propertyRole(n);
      case Role::kResourceType:
        if (n.local == "collection") propstat_properties.is_collection = true;
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  void startElement(const XML_Char* raw_name) {
    if (++depth > kMaxDepth) {
      abort(fmt::format("more than {} nested elements", kMaxDepth));
      return;
    }
    Name n = splitName(raw_name);
    // Anything else, an error page of a proxy say, would read as an empty listing.
    if (depth == 1 && !n.IsDav("multistatus")) {
      abort("document element is not DAV:multistatus");
      return;
    }
    if (open.empty()) {
      if (n.local != "response") return;
      response = DavResponse{};
      open.push_back(Role::kResponse);
      return;
    }
    if (ignored_depth > 0) {
      ++ignored_depth;
      return;
    }
    std::optional<Role> role = childRole(open.back(), n);
    if (!role) {
      ignored_depth = 1;
      return;
    }
    open.push_back(*role);
    begin(*role);
  }

  // A repeated element replaces what an earlier one said.
  void begin(Role role) {
    if (role == Role::kPropstat) {
      propstat_properties = DavProperties{};
      propstat_status.clear();
      return;
    }
    if (role == Role::kResourceType) propstat_properties.is_collection = false;
    if (std::string* target = text()) target->clear();
  }

  void endElement() {
    --depth;
    if (open.empty()) return;
    if (ignored_depth > 0) {
      --ignored_depth;
      return;
    }
    Role role = open.back();
    open.pop_back();
    if (role == Role::kPropstat) endPropstat();
    if (role == Role::kResponse) done.push_back(std::move(response));
  }

  void endPropstat() {
    if (response.properties) return;
    if (propstat_status.find("200") == std::string::npos) return;
    response.properties = std::move(propstat_properties);
  }

  void characters(const XML_Char* data, int length) {
    if (std::string* target = text()) target->append(data, static_cast<std::size_t>(length));
  }

  void fail(std::string_view reason) {
    failure = fmt::format("XML: {} at line {}, column {}", reason, XML_GetCurrentLineNumber(parser),
                          XML_GetCurrentColumnNumber(parser));
    stopped = true;
  }

  // Within a handler: the parser returns at once.
  void abort(std::string_view reason) {
    fail(reason);
    XML_StopParser(parser, XML_FALSE);
  }

  // After XML_Parse returned an error of its own.
  void failParse() {
    if (failure.empty()) fail(XML_ErrorString(XML_GetErrorCode(parser)));
  }

  static void OnStart(void* user, const XML_Char* name, const XML_Char**) {
    static_cast<State*>(user)->startElement(name);
  }

  static void OnEnd(void* user, const XML_Char*) { static_cast<State*>(user)->endElement(); }

  static void OnText(void* user, const XML_Char* data, int length) {
    static_cast<State*>(user)->characters(data, length);
  }

  // Entities could make a small body expand into a large one; a share has no use for them.
  static void OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<State*>(user)->abort("entity declaration");
  }
};

MultistatusDecoder::MultistatusDecoder() : state_(std::make_unique<State>()) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  state_->parser = parser;
  if (parser == nullptr) {
    state_->stopped = true;
    state_->failure = "XML: no parser";
    return;
  }
  XML_SetUserData(parser, state_.get());
  XML_SetElementHandler(parser, State::OnStart, State::OnEnd);
  XML_SetCharacterDataHandler(parser, State::OnText);
  XML_SetEntityDeclHandler(parser, State::OnEntityDecl);
}

MultistatusDecoder::~MultistatusDecoder() {
  if (state_->parser != nullptr) XML_ParserFree(state_->parser);
}

bool MultistatusDecoder::Feed(std::string_view chunk) {
  constexpr std::size_t kMaxPiece = std::numeric_limits<int>::max() / 2;
  while (!chunk.empty() && !state_->stopped) {
    std::size_t piece = std::min(chunk.size(), kMaxPiece);
    if (XML_Parse(state_->parser, chunk.data(), static_cast<int>(piece), XML_FALSE) !=
        XML_STATUS_OK) {
      state_->failParse();
    }
    chunk.remove_prefix(piece);
  }
  return state_->failure.empty();
}

Result<std::vector<DavResponse>> MultistatusDecoder::Finish() {
  if (!state_->stopped) {
    if (XML_Parse(state_->parser, "", 0, XML_TRUE) != XML_STATUS_OK) state_->failParse();
    state_->stopped = true;
  }
  if (!state_->failure.empty()) return errors::New(state_->failure);
  return std::move(state_->done);
}

Result<std::vector<DavResponse>> DecodeMultistatus(std::string_view body) {
  MultistatusDecoder decoder;
  decoder.Feed(body);
  return decoder.Finish();
}

}  // namespace tavelin::filesystem
