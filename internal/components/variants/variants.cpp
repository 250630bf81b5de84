/*
 * Describes the share's pictures and answers requests for their scaled variants, repeating as
 * little costly work as it can. Service forwards to a shared State, whose coroutines look in the
 * process's Kept maps, then in Valkey when there is one, and last read the original, under a
 * MemoryGate ticket, to probe or convert it. A picture's version comes from its entry's time and
 * size and is part of the keys of probes and variants, so a changed file misses the old values
 * instead of needing them removed. Prepare fills the same caches in the background by going
 * through get.
 */
#include "internal/components/variants/variants.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <utility>

#include "internal/components/images/uid.h"
#include "internal/components/variants/memory_gate.h"
#include "internal/filesystem/flights.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memo/memo.h"
#include "internal/platform/urls/paths.h"

namespace tavelin::variants {
namespace {

// Also the count limit of the refusals, the prepared marks, the found entries and the variants.
// All but the variants are kept with a size of 1, so for them count and size run out together,
// once 4096 keys are held.
constexpr std::size_t kKeptDescriptions = 4096;
// Background runs at once; a page rendered while they are busy leaves its pictures to visitors.
constexpr int kPreparing = 2;
// How long a variant's address is answered from what the share's entry said, without asking
// again: a second of the many requests for a warm variant asks the store once.
constexpr std::chrono::seconds kEntryKept{1};
// What a probe holds besides the original's bytes.
constexpr std::size_t kProbeMemory = std::size_t{1} << 20;

// Values of one kind held in the process, up to a count or a size; full, it starts empty.
template <typename T>
class Kept {
 public:
  Kept(std::size_t count, std::size_t bytes) : count_(count), bytes_limit_(bytes) {}

  // Returns a copy made under the lock, so the caller's value stays valid when another thread's
  // Keep empties the map. A Variant's copy shares its bytes through the pointer.
  std::optional<T> Find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(const std::string& key, T value, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Checked before inserting: with a limit of 64 MiB and 60 held, a value of 5 MiB empties the
    // map and is then held alone. A value above the whole limit is kept too, until the next Keep
    // clears it.
    if (values_.size() >= count_ || bytes_ + bytes > bytes_limit_) {
      values_.clear();
      bytes_ = 0;
    }
    // insert_or_assign reports true just for a new key, so keeping a value again under its key
    // does not count its size twice.
    if (values_.insert_or_assign(key, std::move(value)).second) bytes_ += bytes;
  }

 private:
  const std::size_t count_;
  const std::size_t bytes_limit_;
  mutable std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, T> values_;
};

// Hashes the modification time in whole seconds together with the size, and cuts the hash to 48
// bits, which the padding always writes as 12 hex digits. The version goes into addresses and
// keys, so changing this text or the cut gives the pictures new addresses and leaves what is
// stored under the old keys unused.
std::string versionOf(const images::Entry& entry) {
  std::string text =
      fmt::format("{} {}", entry.modified.Seconds().time_since_epoch().count(), entry.size);
  return fmt::format("{:012x}", memo::StableHashText(text) & 0xffff'ffff'ffff);
}

// The stored form of a probe: "format width height".
std::string probeRecord(const Picture& picture) {
  return fmt::format("{} {} {}", static_cast<int>(picture.format), picture.width, picture.height);
}

// Accepts exactly three non-negative numbers with nothing after them, and no format number above
// kSvg's, because the value is cast to the enum. "1 800 600" reads as format 1, 800 by 600; "1
// 800" fails at the third number. nullopt makes probe read the original again. The uid and version
// are not in the record, so the caller fills them in.
std::optional<Picture> fromProbeRecord(std::string_view record) {
  int values[3] = {};
  const char* at = record.data();
  const char* end = record.data() + record.size();
  for (int& value : values) {
    while (at < end && *at == ' ') ++at;
    auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || value < 0) return std::nullopt;
    at = next;
  }
  if (at != end || values[0] > static_cast<int>(pictures::Format::kSvg)) return std::nullopt;
  return Picture{
      .format = static_cast<pictures::Format>(values[0]), .width = values[1], .height = values[2]};
}

// The stored form of a variant: its ETag, a line break, its bytes.
std::string variantRecord(const Variant& variant) { return variant.etag + '\n' + *variant.bytes; }

// Splits at the first line break, so breaks within the image's bytes do no harm. An ETag from
// variantOf is 18 characters with its quotes, well under the 64 allowed here; a record without an
// early break is taken as a miss. The media type is not stored but follows from the format asked
// for.
std::optional<Variant> fromVariantRecord(std::string record, pictures::Format format) {
  std::size_t line = record.find('\n');
  if (line == std::string::npos || line > 64) return std::nullopt;
  Variant variant{.media_type = std::string(pictures::MediaType(format)),
                  .etag = record.substr(0, line)};
  record.erase(0, line + 1);
  variant.bytes = std::make_shared<const std::string>(std::move(record));
  return variant;
}

// The ETag is a hash of the bytes in the double quotes HTTP requires, so equal bytes give equal
// ETags. It has to be computed before bytes is moved into the result.
Variant variantOf(std::shared_ptr<const std::string> bytes, pictures::Format format) {
  std::string etag = fmt::format("\"{:016x}\"", memo::StableHashText(*bytes));
  return {.bytes = std::move(bytes),
          .media_type = std::string(pictures::MediaType(format)),
          .etag = std::move(etag)};
}

// What converting picture to width holds at most: its original, the pixels decoded (JPEG and
// WebP decode only what the width needs, down to an eighth), and the encoder's work at the
// output's size, about 16 bytes a pixel for AVIF (bench/micro/pictures_bench parallel).
std::size_t conversionMemory(const Picture& picture, std::size_t original, int width) {
  std::uint64_t decoded = std::uint64_t(picture.width) * std::uint64_t(picture.height);
  if (picture.format == pictures::Format::kJpeg || picture.format == pictures::Format::kWebp) {
    std::uint64_t shrink = 1;
    // Finds the largest power of two up to 8 that still leaves the decoded width at or above the
    // target. For 4000 by 3000 to width 800, 4000 >= 1600 gives 2 and 4000 >= 3200 gives 4, then
    // 4000 >= 6400 fails. The 12,000,000 pixels are divided by 4 * 4, leaving 750,000.
    while (shrink < 8 && std::uint64_t(picture.width) >= shrink * 2 * std::uint64_t(width)) {
      shrink *= 2;
    }
    decoded /= shrink * shrink;
  }
  // The output's pixels, with the height in the picture's proportions: 800 * 800 * 3000 / 4000 is
  // 480,000. Multiplying before dividing keeps the integer division from losing the ratio, and the
  // max avoids dividing by a width of 0.
  std::uint64_t out = std::uint64_t(width) * std::uint64_t(width) * std::uint64_t(picture.height) /
                      std::max<std::uint64_t>(1, picture.width);
  // Four bytes for each decoded pixel: the example comes to 3,000,000 + 7,680,000 bytes on top of
  // the original.
  return original + decoded * 4 + out * 16;
}

}  // namespace

// Tells verdicts on the file itself, which are remembered, from passing failures such as a failed
// read or a full line, which must stay open to another try. errors::Is also has to match wrapped
// errors, as probe wraps ErrTooLarge with the size.
bool IsRefusal(const Error& err) {
  for (const Error& refusal : {pictures::ErrEmpty, pictures::ErrNotAnImage, pictures::ErrTooLarge,
                               pictures::ErrTooManyPixels, pictures::ErrUndecodable}) {
    if (errors::Is(err, refusal)) return true;
  }
  return false;
}

std::vector<int> Widths(const Picture& picture) { return pictures::Ladder(picture.width); }

std::string_view Extension(pictures::Format format) {
  switch (format) {
    case pictures::Format::kAvif:
      return "avif";
    case pictures::Format::kWebp:
      return "webp";
    case pictures::Format::kSvg:
      return "svg";
    default:
      return "jpg";
  }
}

// Goes through Extension, so the two cannot disagree. Only the exact spellings match: "jpeg" or
// "JPG" gives nullopt.
std::optional<pictures::Format> FormatOf(std::string_view extension) {
  for (pictures::Format format : {pictures::Format::kAvif, pictures::Format::kWebp,
                                  pictures::Format::kJpeg, pictures::Format::kSvg}) {
    if (extension == Extension(format)) return format;
  }
  return std::nullopt;
}

std::string Address(const Picture& picture, int width, pictures::Format format) {
  if (picture.format == pictures::Format::kSvg) {
    return fmt::format("/pictures/{}/{}/image.svg", picture.version, picture.uid);
  }
  return fmt::format("/pictures/{}/{}/{}.{}", picture.version, picture.uid, width,
                     Extension(format));
}

// A picture with the share's entry it was described from.
struct Known {
  Picture picture;
  // Kept beside the picture because get needs its path to read the original and its size to reckon
  // the memory.
  images::Entry entry;
};

// The picture a request found, and when.
struct Found {
  Known known;
  std::chrono::steady_clock::time_point at;
};

// Held by shared_ptr so that a background run can own it as well. The maps are consulted before
// the flight tables, and the flights' work fills the maps.
struct Service::State {
  State(const images::Service& images, workers::Pool& pool, std::shared_ptr<valkey::Client> valkey,
        Options options)
      : images(images),
        valkey(std::move(valkey)),
        options(std::move(options)),
        converter(pool, this->options.convert),
        gate(std::make_shared<MemoryGate>(this->options.conversion_memory, this->options.waiting)),
        descriptions(kKeptDescriptions, kKeptDescriptions),
        refusals(kKeptDescriptions, kKeptDescriptions),
        prepared(kKeptDescriptions, kKeptDescriptions),
        found(kKeptDescriptions, kKeptDescriptions),
        variants(kKeptDescriptions, this->options.kept_bytes) {}

  // Only a reference: the images service has to live as long as any coroutine using this state.
  const images::Service& images;
  std::shared_ptr<valkey::Client> valkey;
  // Has to stay declared before converter and gate. Members are initialized in this order, and the
  // constructor builds those two from this->options, the parameter having been moved from by then.
  const Options options;
  pictures::Converter converter;
  std::shared_ptr<MemoryGate> gate;
  // By version and identifier.
  Kept<Picture> descriptions;
  // Refused originals, so that each is logged once and refused without being read again.
  Kept<Error> refusals;
  // Pictures whose variants a background run went through.
  Kept<bool> prepared;
  // By identifier, for the variants' requests alone: a page is always rendered from the entry.
  Kept<Found> found;
  // By key.
  Kept<Variant> variants;
  filesystem::flights::Table<Picture> probing;
  filesystem::flights::Table<Variant> making;
  // Background runs under way: raised in Prepare, lowered at the end of prepare.
  std::atomic<int> preparing{0};

  std::string key(std::string_view kind, std::string_view rest) const {
    return fmt::format("{}pictures:{}:{}", options.key_prefix, kind, rest);
  }

  boost::asio::awaitable<Result<Known>> describe(std::string uid);
  boost::asio::awaitable<Result<Known>> describeRecent(std::string uid, std::string_view version);
  boost::asio::awaitable<Result<Picture>> probe(Picture picture, images::Entry entry);
  boost::asio::awaitable<Result<Variant>> get(std::string version, std::string uid, int width,
                                              pictures::Format format);
  boost::asio::awaitable<Result<Variant>> make(Picture picture, images::Entry entry, int width,
                                               pictures::Format format, std::string key);
  boost::asio::awaitable<Result<Variant>> original(images::Entry entry);
  boost::asio::awaitable<void> prepare(std::vector<Picture> pictures);
  boost::asio::awaitable<void> prepareOne(const Picture& picture);
  Error refused(const std::string& path, const std::string& id, Error err);
};

// Remembers the refusal under version and identifier, so describe returns it from then on without
// another log line, until the map is emptied or the file changes and gets another id.
Error Service::State::refused(const std::string& path, const std::string& id, Error err) {
  log::Warn("picture refused", {{"path", path}, {"err", err}});
  refusals.Keep(id, err, 1);
  return err;
}

boost::asio::awaitable<Result<Known>> Service::State::describe(std::string uid) {
  // An identifier of no path, or of one outside the share, names no picture.
  Result<std::string> path = images::PathFromUID(uid);
  if (!path.ok() || urls::HasDotDotSegment(path.value())) co_return ErrNoSuchVariant;
  Result<images::Entry> entry = co_await images.GetEntry(uid);
  if (!entry.ok()) co_return entry.error();
  Picture picture{.uid = std::move(uid), .version = versionOf(entry.value())};
  std::string id = picture.version + ':' + picture.uid;
  // Asked before the descriptions, because a picture can be probed well and still be refused later
  // by a conversion; its description is then still held.
  if (std::optional<Error> refusal = refusals.Find(id)) co_return *refusal;
  std::optional<Picture> known = descriptions.Find(id);
  if (!known) {
    auto call = [&](const std::string&) { return probe(picture, entry.value()); };
    // Keyed by version and identifier, so requests for one version meet in one flight while a
    // replaced file gets its own.
    Result<Picture> probed = co_await probing.Do(id, call);
    if (!probed.ok()) co_return probed.error();
    known = std::move(probed).value();
  }
  Known found_now{.picture = std::move(*known), .entry = std::move(entry).value()};
  // What a page was last rendered from is what its visitors' addresses name.
  found.Keep(found_now.picture.uid, Found{found_now, std::chrono::steady_clock::now()}, 1);
  co_return found_now;
}

// An address of the version found lately is answered without asking the store; any other is
// judged by the entry as the store has it now.
boost::asio::awaitable<Result<Known>> Service::State::describeRecent(std::string uid,
                                                                     std::string_view version) {
  auto now = std::chrono::steady_clock::now();
  // All three must hold. After a file is replaced, a request for the new version does not match
  // the one found earlier, and so goes on to describe, which records the new one.
  if (std::optional<Found> recent = found.Find(uid);
      recent && recent->known.picture.version == version && now - recent->at < kEntryKept) {
    co_return recent->known;
  }
  co_return co_await describe(uid);
}

boost::asio::awaitable<Result<Picture>> Service::State::probe(Picture picture,
                                                              images::Entry entry) {
  std::string id = picture.version + ':' + picture.uid;
  std::string stored_key = key("probe", id);
  if (valkey) {
    Result<std::string> stored = co_await valkey->Get(stored_key);
    // A failed Get and an unreadable record are both plain misses: the original is probed below
    // and the record written anew.
    std::optional<Picture> header = stored.ok() ? fromProbeRecord(stored.value()) : std::nullopt;
    if (header) {
      header->uid = picture.uid;
      header->version = picture.version;
      descriptions.Keep(id, *header, 1);
      co_return *header;
    }
  }
  // Judged by the entry's size before a ticket is taken, so an oversized file neither waits at the
  // gate nor is read.
  if (std::size_t(entry.size) > options.convert.limits.max_bytes) {
    co_return refused(entry.path, id,
                      errors::Wrap(fmt::format("{} bytes", entry.size), pictures::ErrTooLarge));
  }
  // Declared before bytes, so it is destroyed after them: the memory is given back to the gate
  // once this coroutine has let go of the original.
  Result<MemoryGate::TicketPtr> ticket =
      co_await gate->Enter(std::size_t(entry.size) + kProbeMemory);
  if (!ticket.ok()) co_return ticket.error();
  Result<std::shared_ptr<const std::string>> bytes = co_await images.Read(entry.path);
  if (!bytes.ok()) co_return bytes.error();
  Result<pictures::Header> header = pictures::Probe(*bytes.value(), options.convert.limits);
  if (!header.ok()) {
    // Other errors are returned without being remembered, so the next request probes again.
    if (IsRefusal(header.error())) co_return refused(entry.path, id, header.error());
    co_return header.error();
  }
  picture.format = header->format;
  picture.width = header->width;
  picture.height = header->height;
  descriptions.Keep(id, picture, 1);
  if (valkey) co_await valkey->Set(stored_key, probeRecord(picture), options.ttl);
  co_return picture;
}

boost::asio::awaitable<Result<Variant>> Service::State::get(std::string version, std::string uid,
                                                            int width, pictures::Format format) {
  Result<Known> known = co_await describeRecent(uid, version);
  if (!known.ok()) co_return known.error();
  const Picture* picture = &known->picture;
  std::vector<int> widths = Widths(*picture);
  bool svg = picture->format == pictures::Format::kSvg;
  // An SVG answers to the svg format alone and any other picture never does. This comes before the
  // version check, so an old address is not redirected when its file has changed from one kind to
  // the other.
  if (svg != (format == pictures::Format::kSvg)) co_return ErrNoSuchVariant;
  if (picture->version != version) {
    // The nearest width the new version has: a photo replaced by a smaller one has fewer.
    auto nearest = std::upper_bound(widths.begin(), widths.end(), width);
    // Takes the largest width not above the one asked for, or the smallest when there is none.
    // With 400, 800 and 1600 on offer, 1000 becomes 800 and 300 becomes 400. upper_bound needs the
    // widths in ascending order.
    int to = nearest == widths.begin() ? widths.front() : *std::prev(nearest);
    co_return Variant{.moved_to = Address(*picture, to, format)};
  }
  const images::Entry& entry = known->entry;
  if (svg) co_return co_await original(entry);
  // Keeps requests from starting conversions at widths of their own choosing: past this point the
  // width is one of the ladder's.
  if (std::find(widths.begin(), widths.end(), width) == widths.end()) co_return ErrNoSuchVariant;
  std::string variant_key =
      key("variant", fmt::format("{}:{}:{}.{}", version, uid, width, Extension(format)));
  // The process's copy is tried before joining a flight; Valkey is asked inside make, by the
  // flight's one run.
  if (std::optional<Variant> kept = variants.Find(variant_key)) co_return *kept;
  auto call = [&](const std::string&) { return make(*picture, entry, width, format, variant_key); };
  co_return co_await making.Do(variant_key, call);
}

boost::asio::awaitable<Result<Variant>> Service::State::original(images::Entry entry) {
  Result<std::shared_ptr<const std::string>> bytes = co_await images.Read(entry.path);
  if (!bytes.ok()) co_return bytes.error();
  co_return variantOf(std::move(bytes).value(), pictures::Format::kSvg);
}

boost::asio::awaitable<Result<Variant>> Service::State::make(Picture picture, images::Entry entry,
                                                             int width, pictures::Format format,
                                                             std::string variant_key) {
  if (valkey) {
    Result<std::string> stored = co_await valkey->Get(variant_key);
    std::optional<Variant> variant =
        stored.ok() ? fromVariantRecord(std::move(stored).value(), format) : std::nullopt;
    if (variant) {
      variants.Keep(variant_key, *variant, variant->bytes->size());
      co_return *variant;
    }
  }
  // The original and the memory its conversion holds go together, given back with the original.
  pictures::Converter::Source source =
      [&]() -> boost::asio::awaitable<Result<pictures::Converter::Original>> {
    Result<MemoryGate::TicketPtr> ticket =
        co_await gate->Enter(conversionMemory(picture, std::size_t(entry.size), width));
    if (!ticket.ok()) co_return ticket.error();
    Result<std::shared_ptr<const std::string>> bytes = co_await images.Read(entry.path);
    if (!bytes.ok()) co_return bytes.error();
    // Members are destroyed in reverse order, so the bytes are let go before the ticket that
    // accounts for them.
    struct Held {
      MemoryGate::TicketPtr ticket;
      std::shared_ptr<const std::string> bytes;
    };
    auto held = std::make_shared<Held>(Held{std::move(ticket).value(), std::move(bytes).value()});
    co_return pictures::Converter::Original(held, held->bytes.get());
  };
  // source refers to this coroutine's parameters, so it may only run while Make is being awaited
  // here.
  Result<pictures::Picture> made =
      co_await converter.Make(variant_key, width, format, std::move(source));
  if (!made.ok()) {
    if (IsRefusal(made.error())) {
      // The id names the picture, not the variant, so one refused conversion refuses all its
      // widths and formats from then on.
      co_return refused(entry.path, picture.version + ':' + picture.uid, made.error());
    }
    co_return made.error();
  }
  Variant variant = variantOf(std::make_shared<const std::string>(std::move(made->bytes)), format);
  variants.Keep(variant_key, variant, variant.bytes->size());
  // A larger variant stays in the process's map alone. The result of Set is not looked at: when
  // storing fails, the visitor still gets the variant.
  if (valkey && variant.bytes->size() <= options.max_value) {
    co_await valkey->Set(variant_key, variantRecord(variant), options.ttl);
  }
  co_return variant;
}

boost::asio::awaitable<void> Service::State::prepare(std::vector<Picture> pictures) {
  for (const Picture& picture : pictures) {
    if (!picture.refused) co_await prepareOne(picture);
  }
  // Gives back the place Prepare took. An early return added above must do the same, or that place
  // stays taken and fewer runs can start.
  preparing.fetch_sub(1);
}

// A refused picture, or a full pool, ends the picture's run.
boost::asio::awaitable<void> Service::State::prepareOne(const Picture& picture) {
  std::string id = picture.version + ':' + picture.uid;
  if (picture.format == pictures::Format::kSvg || prepared.Find(id)) co_return;
  // Formats in the outer loop: all widths of the best format are made before the next one starts,
  // so a run cut short has made the preferred variants first.
  for (pictures::Format format : kOffered) {
    for (int width : Widths(picture)) {
      Result<Variant> made = co_await get(picture.version, picture.uid, width, format);
      if (!made.ok()) co_return;
    }
  }
  // Reached only when no variant failed. A run that ended early leaves no mark, so a later Prepare
  // tries again and finds what was already made in the caches.
  prepared.Keep(id, true, 1);
}

Service::Service(const images::Service& images, workers::Pool& pool,
                 std::shared_ptr<valkey::Client> valkey, Options options)
    : state_(std::make_shared<State>(images, pool, std::move(valkey), std::move(options))) {}

Service::~Service() = default;

boost::asio::awaitable<Described> Service::Describe(std::vector<std::string> uids) const {
  Described described;
  for (std::string& uid : uids) {
    // Repeated identifiers are described once. One whose failure is not a refusal is left out of
    // the result, so callers must expect missing entries.
    if (described.contains(uid)) continue;
    Result<Known> known = co_await state_->describe(uid);
    if (known.ok()) {
      described.emplace(uid, std::move(known->picture));
    } else if (IsRefusal(known.error())) {
      described.emplace(uid, Picture{.uid = uid, .refused = true});
    }
  }
  co_return described;
}

void Service::Prepare(const boost::asio::any_io_executor& executor,
                      std::vector<Picture> pictures) const {
  std::erase_if(pictures, [this](const Picture& picture) {
    return state_->prepared.Find(picture.version + ':' + picture.uid).has_value();
  });
  if (pictures.empty()) return;
  // Adding first and testing the former value makes check and claim one atomic step. With a limit
  // of 2, former values 0 and 1 go ahead, while 2 takes its addition back and leaves.
  if (state_->preparing.fetch_add(1) >= kPreparing) {
    state_->preparing.fetch_sub(1);
    return;
  }
  boost::asio::co_spawn(
      executor,
      [state = state_, pictures = std::move(pictures)]() mutable {
        // The lambda's copy of state_ keeps the State alive during the run, since prepare itself
        // holds just a bare this.
        return state->prepare(std::move(pictures));
      },
      boost::asio::detached);
}

boost::asio::awaitable<Result<Variant>> Service::Get(std::string version, std::string uid,
                                                     int width, pictures::Format format) const {
  // Not a coroutine itself: the strings move straight into get's frame. The awaitable does not own
  // the State, so the service has to live until it completes.
  return state_->get(std::move(version), std::move(uid), width, format);
}

}  // namespace tavelin::variants
