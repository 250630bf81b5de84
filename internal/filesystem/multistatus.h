#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// The DAV: properties of one resource, as texts exactly as the share sent them.
struct DavProperties {
  // Every member has an initializer, so designated initializers may leave any of them out.
  std::string display_name{};
  // resourcetype holds an element named "collection".
  bool is_collection = false;
  std::string content_length{};
  std::string content_type{};
  std::string etag{};
  std::string last_modified{};

  friend bool operator==(const DavProperties&, const DavProperties&) = default;
};

// One response element of a multi-status answer.
struct DavResponse {
  std::string href;
  // From the first propstat whose status contains "200"; nothing when there is none.
  std::optional<DavProperties> properties;

  friend bool operator==(const DavResponse&, const DavResponse&) = default;
};

// Reads a multi-status body piece by piece as it arrives. Every element whose local name is
// "response" is decoded, in any namespace and at any depth below the document element; its parts
// are read in DAV:. A response element counts once it is closed. A body whose document element is
// not DAV:multistatus, that is not well-formed XML to its end, nests elements more than 256 deep or
// declares entities is no answer at all: the reading fails.
class MultistatusDecoder {
 public:
  MultistatusDecoder();
  ~MultistatusDecoder();
  MultistatusDecoder(const MultistatusDecoder&) = delete;
  MultistatusDecoder& operator=(const MultistatusDecoder&) = delete;

  // Whether the reading goes on: false once the body can no longer be a multi-status.
  bool Feed(std::string_view chunk);
  // Ends the body: its responses, or an error naming what was wrong and where.
  Result<std::vector<DavResponse>> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A whole body at once.
Result<std::vector<DavResponse>> DecodeMultistatus(std::string_view body);

}  // namespace tavelin::filesystem
