#pragma once

#include <string_view>

namespace tavelin::translate {

// The key type of the values the language middleware adds to a request context.
struct ContextKey {
  std::string_view name;
  bool operator==(const ContextKey&) const = default;
};

inline constexpr ContextKey kServiceKey{"translationService"};
inline constexpr ContextKey kLanguageKey{"language"};

}  // namespace tavelin::translate
