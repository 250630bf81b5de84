#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/components/images/service.h"
#include "internal/components/pictures/converter.h"
#include "internal/components/pictures/pictures.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/valkey/client.h"
#include "internal/platform/workers/pool.h"

// The share's pictures as the markdown site publishes them: one address per version of the file,
// width and format, the same in every language, made once and kept in Valkey for every instance.
// An address is /pictures/{version}/{uid}/{width}.{avif|webp|jpg}, or .../image.svg for an SVG,
// which is served as it is.
namespace tavelin::variants {

// What a page's markup needs of one picture.
struct Picture {
  std::string uid;
  // From the share's entry: a changed file has another.
  std::string version;
  pictures::Format format = pictures::Format::kJpeg;
  // Upright; 0 for an SVG.
  int width = 0;
  int height = 0;
  // A file the picture library refuses: nothing of it is shown, and its addresses answer 422.
  bool refused = false;
};

// Pictures by their image identifier.
using Described = std::unordered_map<std::string, Picture>;

// The formats offered, best first; JPEG is the fallback every browser takes.
inline constexpr pictures::Format kOffered[] = {pictures::Format::kAvif, pictures::Format::kWebp,
                                                pictures::Format::kJpeg};

// The widths picture is offered at.
std::vector<int> Widths(const Picture& picture);
// The address of picture at width in format; an SVG's single address for any.
std::string Address(const Picture& picture, int width, pictures::Format format);
// "avif", "webp", "jpg"; the format an address's extension names.
std::string_view Extension(pictures::Format format);
std::optional<pictures::Format> FormatOf(std::string_view extension);

// A variant as a visitor gets it, or where the current version of its picture is.
struct Variant {
  std::shared_ptr<const std::string> bytes;
  std::string media_type;
  std::string etag;
  // The address of the current version's variant when the address asked for is an older one's;
  // nothing else is set then.
  std::string moved_to;
};

// Whether err is the picture library's refusal of a file: empty, not a picture, too large, too
// many pixels, not decodable.
bool IsRefusal(const Error& err);

// The address names a width or format the picture is not offered at.
inline const Error ErrNoSuchVariant = errors::New("no such variant");

struct Options {
  // Put before every key, after the site's own prefix.
  std::string key_prefix;
  // Kept this long in Valkey; a value larger than max_value is made on every miss instead.
  std::chrono::seconds ttl{std::chrono::hours(24 * 30)};
  std::size_t max_value = std::size_t{8} << 20;
  // Held in the process besides, for the warm ones.
  std::size_t kept_bytes = std::size_t{64} << 20;
  // What conversions in flight may hold together (originals, pixels, encoders); one always runs.
  std::size_t conversion_memory = std::size_t{160} << 20;
  // Conversions that may wait for that memory; beyond them workers::ErrBusy.
  std::size_t waiting = 64;
  pictures::Options convert;
};

class Service {
 public:
  // valkey may be null: variants are then kept in the process alone. images, pool and valkey
  // must outlive the service.
  Service(const images::Service& images, workers::Pool& pool,
          std::shared_ptr<valkey::Client> valkey, Options options);
  ~Service();

  // The pictures uids stand for, those that could be read and probed; a refused one is logged
  // once and marked.
  boost::asio::awaitable<Described> Describe(std::vector<std::string> uids) const;

  // Makes every variant of pictures one after another, in the background on the caller's
  // executor, while few such runs are under way; otherwise leaves them to their visitors.
  void Prepare(const boost::asio::any_io_executor& executor, std::vector<Picture> pictures) const;

  // The variant an address names. moved_to for an older version; ErrNoSuchVariant, the
  // refusals of pictures::Probe and Convert (one WARN line each, nothing stored), ErrBusy.
  boost::asio::awaitable<Result<Variant>> Get(std::string version, std::string uid, int width,
                                              pictures::Format format) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavelin::variants
