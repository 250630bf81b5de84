/*
 * Keeps header fields as offsets into one byte buffer and finds them by a linear scan. Offsets
 * stay right when the buffer is reallocated, but views handed out earlier do not, so none should
 * be held across Add or Set.
 */
#include "internal/platform/http/headers.h"

#include <algorithm>
#include <functional>

#include "internal/platform/strings/strings.h"

namespace tavelin::http {

using strings::EqualFold;

std::string_view Headers::Get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (EqualFold(NameOf(e), name)) return ValueOf(e);
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  // Tells a field with an empty value from an absent one, which Get cannot.
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return EqualFold(NameOf(e), name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Del drops entries but not their bytes, so a value viewed from the removed field can still be
  // copied by Add. The field moves to the end of the order.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  // Room first, so that growing cannot move a name or value taken from these very headers.
  const char* old_base = bytes_.data();
  std::size_t old_size = bytes_.size();
  std::size_t needed = old_size + name.size() + value.size();
  // Growing by half again keeps a request of many fields at a cost linear in its size.
  if (needed > bytes_.capacity()) bytes_.reserve(std::max(needed, bytes_.capacity() * 3 / 2));
  name = Rebased(name, old_base, old_size);
  value = Rebased(value, old_base, old_size);
  entries_.push_back({Store(name), static_cast<std::uint32_t>(name.size()), Store(value),
                      static_cast<std::uint32_t>(value.size())});
}

void Headers::Del(std::string_view name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return EqualFold(NameOf(e), name); }),
                 entries_.end());
}

std::string_view Headers::Rebased(std::string_view text, const char* old_base,
                                  std::size_t old_size) const {
  // The function objects order pointers even into unrelated buffers, where the built-in operators
  // promise nothing.
  bool inside = !text.empty() && std::less_equal<>()(old_base, text.data()) &&
                std::less<>()(text.data(), old_base + old_size);
  if (!inside) return text;
  // The old address serves only to compute an offset: text 10 bytes into the old buffer is found
  // 10 bytes into the new one.
  return {bytes_.data() + (text.data() - old_base), text.size()};
}

std::uint32_t Headers::Store(std::string_view text) {
  auto at = static_cast<std::uint32_t>(bytes_.size());
  // With room reserved, the insert does not reallocate, so text may itself lie in bytes_.
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return at;
}

}  // namespace tavelin::http
