#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

namespace tavelin::http {

// Header fields in the order they were added; names compare without regard to case. Names and
// values are copied into one buffer of the headers' own, which holds a typical request's or
// answer's fields without an allocation.
class Headers {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  // The first value of name, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of name by value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  class Iterator;
  Iterator begin() const;
  Iterator end() const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::uint32_t name_at, name_size, value_at, value_size;
  };

  std::string_view NameOf(const Entry& e) const { return {bytes_.data() + e.name_at, e.name_size}; }
  std::string_view ValueOf(const Entry& e) const {
    return {bytes_.data() + e.value_at, e.value_size};
  }
  // text, moved along when it pointed into the bytes before they were reallocated from old_base.
  std::string_view Rebased(std::string_view text, const char* old_base, std::size_t old_size) const;
  // Appends text, for which there must be room.
  std::uint32_t Store(std::string_view text);

  boost::container::small_vector<Entry, 8> entries_;
  // Names and values one after another; a removed field leaves its bytes behind.
  boost::container::small_vector<char, 320> bytes_;
};

class Headers::Iterator {
 public:
  using value_type = Field;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;

  Iterator() = default;
  Field operator*() const { return {owner_->NameOf(*at_), owner_->ValueOf(*at_)}; }
  Iterator& operator++() {
    ++at_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

 private:
  friend class Headers;
  Iterator(const Headers* owner, const Entry* at) : owner_(owner), at_(at) {}

  const Headers* owner_ = nullptr;
  const Entry* at_ = nullptr;
};

inline Headers::Iterator Headers::begin() const { return {this, entries_.data()}; }
inline Headers::Iterator Headers::end() const { return {this, entries_.data() + entries_.size()}; }

}  // namespace tavelin::http
