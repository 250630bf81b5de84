#pragma once

#include <cstddef>

namespace tavelin::http {

// What one request may bring.
struct RequestLimits {
  // The request's framing: its header, chunk lines and trailer together.
  std::size_t header_bytes = 1 << 20;
  std::size_t body_bytes = 1 << 20;
  // Header and trailer fields together.
  std::size_t fields = 256;
  // One field's name and value.
  std::size_t field_bytes = 64 * 1024;
};

}  // namespace tavelin::http
