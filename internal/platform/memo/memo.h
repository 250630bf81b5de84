#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Results of pure functions of a text, kept for the thread that computed them.
namespace tavelin::memo {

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

// A hash of text that takes 16 bytes a step: the keys are whole stored listings and files, where
// the standard one costs a multiply per 8 bytes and more. Every step mixes in the state so far,
// which starts from a seed that differs between runs (the address of a function in a relocated
// binary), so that a share cannot choose texts that collide.
inline std::size_t HashText(std::string_view text) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642f;
  constexpr std::uint64_t k1 = 0xe7037ed1a0b428db;
  constexpr std::uint64_t k2 = 0x8ebc6af09c88c6e3;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = detail::Fold(reinterpret_cast<std::uintptr_t>(&HashText) ^ k0, n ^ k1);
  for (; n > 16; n -= 16, p += 16) {
    h = detail::Fold(detail::Load64(p) ^ k1 ^ h, detail::Load64(p + 8) ^ k2 ^ h);
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = detail::Load64(p);
    b = detail::Load64(p + n - 8);
  } else if (n >= 4) {
    a = detail::Load32(p);
    b = detail::Load32(p + n - 4);
  } else if (n > 0) {
    a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  return detail::Fold(a ^ k2 ^ h, detail::Fold(b ^ k1 ^ h, n ^ k0));
}

// The value once computed for a text: the same text always gives the same value, so the text
// itself is the key and a value found is as good as one computed anew. Bounded in entries and in
// key bytes; once either bound is reached it starts empty again. Texts longer than maxKeyBytes
// are computed every time. One thread only.
template <typename Value>
class Memo {
 public:
  Memo(std::size_t maxEntries, std::size_t maxKeyBytes, std::size_t maxTotalKeyBytes)
      : maxEntries_(maxEntries), maxKeyBytes_(maxKeyBytes), maxTotalKeyBytes_(maxTotalKeyBytes) {}

  // The value for key, from compute(key) unless it is kept; keep says whether a computed value
  // may be kept.
  template <typename Compute, typename Keep>
  Value Get(std::string_view key, Compute compute, Keep keep) {
    if (key.size() > maxKeyBytes_) return compute(key);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    Value value = compute(key);
    if (!keep(value)) return value;
    if (values_.size() >= maxEntries_ || keyBytes_ + key.size() > maxTotalKeyBytes_) {
      values_.clear();
      keyBytes_ = 0;
    }
    keyBytes_ += key.size();
    values_.emplace(std::string(key), value);
    return value;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return HashText(text); }
  };

  std::size_t maxEntries_;
  std::size_t maxKeyBytes_;
  std::size_t maxTotalKeyBytes_;
  std::size_t keyBytes_ = 0;
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> values_;
};

}  // namespace tavelin::memo
