#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

namespace tavelin::http {

// A file that holds byte regions of the program's read-only data (the embedded files), with where
// each lies in it, so that a body pointing into one of them can be sent with sendfile from the
// page cache instead of being copied into the socket.
class StaticMirror {
 public:
  // On huge pages where the system grants them, otherwise in the program's file.
  static Result<std::shared_ptr<const StaticMirror>> Create(
      std::span<const std::string_view> regions);
  // A sealed copy of the regions in memory whose pages are collapsed into huge ones, so that
  // sendfile finds a whole body in one page-cache page. Fails when the system grants no huge page
  // or the regions exceed 64 MiB; it takes a whole huge page (2 MiB here) at the least.
  static Result<std::shared_ptr<const StaticMirror>> OnHugePages(
      std::span<const std::string_view> regions);
  // The program's own file, whose pages the page cache holds in the sizes it was written with.
  // Fails unless every region lies in it exactly as it lies in memory.
  static Result<std::shared_ptr<const StaticMirror>> InProgramFile(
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
  StaticMirror(int fd, std::vector<Region> regions);

  int fd_;
  std::vector<Region> regions_;  // by begin
};

}  // namespace tavelin::http
