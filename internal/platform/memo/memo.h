#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Results of pure functions of a text, kept for the thread that computed them.
namespace tavelin::memo {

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
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };

  std::size_t maxEntries_;
  std::size_t maxKeyBytes_;
  std::size_t maxTotalKeyBytes_;
  std::size_t keyBytes_ = 0;
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> values_;
};

}  // namespace tavelin::memo
