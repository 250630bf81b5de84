#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/components/images/uid.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

// Any text is decoded without a crash; a path it gives is within the bound and survives being
// encoded again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view uid(reinterpret_cast<const char*>(data), size);
  tavelin::Result<std::string> path = tavelin::images::PathFromUID(uid);
  if (!path.ok()) return 0;
  check(path->size() <= tavelin::images::kMaxPathSize, "decoded path beyond the bound");
  tavelin::Result<std::string> again = tavelin::images::UIDFromPath(path.value());
  check(again.ok(), "decoded path cannot be encoded");
  tavelin::Result<std::string> back = tavelin::images::PathFromUID(again.value());
  check(back.ok(), "encoded path cannot be decoded");
  check(back.value() == path.value(), "path changed on the way round");
  return 0;
}
