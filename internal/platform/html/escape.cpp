#include "internal/platform/html/escape.h"

namespace tavelin::html {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  EscapeInto(text, [&out](std::string_view piece) { out.append(piece); });
}

}  // namespace tavelin::html
