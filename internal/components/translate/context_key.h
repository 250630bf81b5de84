#pragma once

#include <string_view>

namespace tavelin::translate {

// The key type of the values the language middleware adds to a request context.
struct contextKey {
  std::string_view name;
  bool operator==(const contextKey&) const = default;
};

inline constexpr contextKey kServiceKey{"translationService"};
inline constexpr contextKey kLanguageKey{"language"};

}  // namespace tavelin::translate
