#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/filesystem/file.h"

namespace {

using tavelin::filesystem::File;
using tavelin::filesystem::Time;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

File previous() {
  using namespace std::chrono_literals;
  return File({.name = "old",
               .size = 7,
               .mode = 1,
               .mod_time = Time(std::chrono::sys_days{2024y / 5 / 1}, 1ns, 1h),
               .is_dir = true,
               .content_type = "text/old",
               .path = "/old/"});
}

}  // namespace

// Any text is decoded without a crash; a failure leaves the record alone; a decoded record is
// written and read back unchanged, and its stored form is stable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  File file = previous();
  if (file.UnmarshalJSON(text)) {
    check(file == previous(), "failed decoding changed the record");
    return 0;
  }
  tavelin::Result<std::string> stored = file.MarshalJSON();
  check(stored.ok(), "decoded record has no stored form");
  File again;
  check(!again.UnmarshalJSON(stored.value()), "stored form does not decode");
  check(again == file, "record changed on the way round");
  tavelin::Result<std::string> restored = again.MarshalJSON();
  check(restored.ok() && restored.value() == stored.value(), "stored form not stable");
  return 0;
}
