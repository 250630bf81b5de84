/*
 * Looks settings up in the environment, afresh on each call, and lays out the table of them for
 * the help text.
 */
#include "internal/platform/settings/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace tavelin::settings {

std::string Get(const Setting& setting) {
  // getenv needs a terminating NUL, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(setting.name).c_str());
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(setting.fallback);
}

std::string Describe() {
  // The longest name is found first so that the meanings line up in one column.
  size_t width = 0;
  for (const Setting& setting : kAll) width = std::max(width, setting.name.size());
  std::string text;
  for (const Setting& setting : kAll) {
    std::string_view fallback = setting.fallback.empty() ? "empty" : setting.fallback;
    fmt::format_to(std::back_inserter(text), "  {:<{}}  {} (default: {})\n", setting.name, width,
                   setting.meaning, fallback);
  }
  return text;
}

}  // namespace tavelin::settings
