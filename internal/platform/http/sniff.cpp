/*
 * Guesses a body's media type by comparing its start with a table of signatures and then looking
 * for control bytes.
 */
#include "internal/platform/http/sniff.h"

#include <utility>

#include "internal/platform/http/headers.h"

namespace tavelin::http {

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
  std::string_view head = data.substr(0, 512);
  // Signatures go first because the PNG one holds 0x1a, which the scan below would take for a sign
  // of binary data.
  for (const auto& [signature, type] : kSignatures) {
    if (head.size() >= signature.size() && EqualFold(head.substr(0, signature.size()), signature)) {
      return type;
    }
  }
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  // An empty body ends up here too.
  return "text/plain; charset=utf-8";
}

}  // namespace tavelin::http
