/*
 * Picks a media type for a body in two independent ways, from the extension of a name and from the
 * leading bytes of the data. Both scan a small constant table in order and return views of string
 * literals, so a result stays valid for the whole program. The lookup by name can come back empty,
 * while the one by content always gives some type.
 */
#include "internal/platform/http/mime.h"

#include <utility>

#include "internal/platform/strings/strings.h"

namespace tavelin::http {

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "v1.2/readme" has no
  // extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string_view ext = name.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (strings::EqualFold(ext, known)) return type;
  }
  return {};
}

std::string_view SniffContentType(std::string_view data) {
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"<!DOCTYPE HTML", "text/html; charset=utf-8"},
      {"<html", "text/html; charset=utf-8"},
  };
  // substr stops at the end of shorter data. Empty data matches no signature, skips the loop below
  // and comes out as text/plain.
  std::string_view head = data.substr(0, 512);
  for (const auto& [signature, type] : kSignatures) {
    if (head.size() >= signature.size() &&
        strings::EqualFold(head.substr(0, signature.size()), signature)) {
      return type;
    }
  }
  for (unsigned char c : head) {
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and count
    // as a control byte, so UTF-8 text would turn into octet-stream.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tavelin::http
