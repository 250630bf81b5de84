#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

namespace tavelin::http {

// The program's own file, opened for reading, with where in it byte regions of the program's
// read-only data lie (the embedded files), so that a body pointing into one of them can be sent
// with sendfile from the page cache instead of being copied into the socket.
class StaticMirror {
 public:
  // Fails unless every region lies in the program's file exactly as it lies in memory.
  static Result<std::shared_ptr<const StaticMirror>> Create(
      std::span<const std::string_view> regions);
  ~StaticMirror();
  StaticMirror(const StaticMirror&) = delete;
  StaticMirror& operator=(const StaticMirror&) = delete;

  int Fd() const { return fd_; }
  // Where body starts in the file, when body lies wholly inside one region.
  std::optional<off_t> Find(std::string_view body) const;

 private:
  struct Region {
    const char* begin;
    const char* end;
    off_t offset;
  };
  StaticMirror(int fd, std::vector<Region> regions) : fd_(fd), regions_(std::move(regions)) {}

  int fd_;
  std::vector<Region> regions_;  // by begin
};

}  // namespace tavelin::http
