#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Results of pure functions of a text, kept for the thread that computed them.
namespace tavelin::memo {

// How much a memo may keep: entries, bytes of one key, bytes of all keys together.
struct Bounds {
  std::size_t entries;
  std::size_t key_bytes;
  std::size_t total_key_bytes;
};

// Every memo of the process, each kept once per thread; the admin metrics count each one's
// lookups by name.
enum class Kept : std::size_t {
  kPageTitles,
  kRenderedPages,
  kPageFolders,
  kImageIdentifiers,
  kListings,
  kRecords,
};
inline constexpr std::size_t kKeptCount = 6;

struct KeptMemo {
  std::string_view name;
  Bounds bounds;
};

// What each memo keeps and why it may: the values are pure functions of their keys.
inline constexpr KeptMemo kKeptMemos[kKeptCount] = {
    // A page's title, from the first 64 KiB of its content file.
    {"page_titles", {.entries = 4096, .key_bytes = 64 * 1024, .total_key_bytes = 1024 * 1024}},
    // A rendered text, from the text and the page folders its links may name.
    {"rendered_pages", {.entries = 256, .key_bytes = 256 * 1024, .total_key_bytes = 1024 * 1024}},
    // The names of the page folders, kept for a second.
    {"page_folders", {.entries = 1, .key_bytes = 0, .total_key_bytes = 0}},
    // A picture's identifier, from its share path.
    {"image_identifiers", {.entries = 4096, .key_bytes = 4096, .total_key_bytes = 512 * 1024}},
    // A folder's listing, from the bytes the cache stored.
    {"listings", {.entries = 4096, .key_bytes = 64 * 1024, .total_key_bytes = 1024 * 1024}},
    // A file's record, from the bytes the cache stored.
    {"records", {.entries = 4096, .key_bytes = 64 * 1024, .total_key_bytes = 1024 * 1024}},
};

// Counts one lookup of memo kept: found, or computed anew.
void CountLookup(Kept kept, bool hit);

struct Lookups {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};
// The lookups of kept on every thread so far.
Lookups LookupsOf(Kept kept);

namespace detail {

inline std::uint64_t Load64(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

inline std::uint64_t Load32(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The two halves of a full 64-bit product, folded into one.
inline std::uint64_t Fold(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace detail

namespace detail {

inline std::uint64_t HashSeeded(std::string_view text, std::uint64_t seed) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642f;
  constexpr std::uint64_t k1 = 0xe7037ed1a0b428db;
  constexpr std::uint64_t k2 = 0x8ebc6af09c88c6e3;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = Fold(seed ^ k0, n ^ k1);
  for (; n > 16; n -= 16, p += 16) h = Fold(Load64(p) ^ k1 ^ h, Load64(p + 8) ^ k2 ^ h);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = Load64(p);
    b = Load64(p + n - 8);
  } else if (n >= 4) {
    a = Load32(p);
    b = Load32(p + n - 4);
  } else if (n > 0) {
    a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  return Fold(a ^ k2 ^ h, Fold(b ^ k1 ^ h, n ^ k0));
}

}  // namespace detail

// A hash of text that takes 16 bytes a step: the keys are whole stored listings and files, where
// the standard one costs a multiply per 8 bytes and more. Every step mixes in the state so far,
// which starts from a seed that differs between runs (the address of a function in a relocated
// binary), so that a share cannot choose texts that collide.
inline std::size_t HashText(std::string_view text) {
  return detail::HashSeeded(text, reinterpret_cast<std::uintptr_t>(&HashText));
}

// The same hash from a fixed seed: the same on every run and machine, for values others compare
// (an answer's tag), never for a table's keys.
inline std::uint64_t StableHashText(std::string_view text) {
  return detail::HashSeeded(text, 0x9e3779b97f4a7c15);
}

// The value once computed for a text: the same text always gives the same value, so the text
// itself is the key and a value found is as good as one computed anew. Bounded in entries and in
// key bytes; once either bound is reached it starts empty again. Texts longer than a key may be
// are computed every time. One thread only.
template <typename Value>
class Memo {
 public:
  // One of the process's memos, with its bounds and its counts.
  explicit Memo(Kept kept) : Memo(kKeptMemos[static_cast<std::size_t>(kept)].bounds) {
    kept_ = kept;
  }
  // A memo of its own, counted nowhere.
  explicit Memo(Bounds bounds)
      : max_entries_(bounds.entries),
        max_key_bytes_(bounds.key_bytes),
        max_total_key_bytes_(bounds.total_key_bytes) {}

  // The value for key, from compute(key) unless it is kept; keep says whether a computed value
  // may be kept.
  template <typename Compute, typename Keep>
  Value Get(std::string_view key, Compute compute, Keep keep) {
    if (key.size() > max_key_bytes_) {
      count(false);
      return compute(key);
    }
    if (auto it = values_.find(key); it != values_.end()) {
      count(true);
      return it->second;
    }
    count(false);
    Value value = compute(key);
    if (!keep(value)) return value;
    if (values_.size() >= max_entries_ || key_bytes_ + key.size() > max_total_key_bytes_) {
      values_.clear();
      key_bytes_ = 0;
    }
    key_bytes_ += key.size();
    values_.emplace(std::string(key), value);
    return value;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return HashText(text); }
  };

  void count(bool hit) const {
    if (kept_) CountLookup(*kept_, hit);
  }

  std::optional<Kept> kept_;
  std::size_t max_entries_;
  std::size_t max_key_bytes_;
  std::size_t max_total_key_bytes_;
  std::size_t key_bytes_ = 0;
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> values_;
};

}  // namespace tavelin::memo
