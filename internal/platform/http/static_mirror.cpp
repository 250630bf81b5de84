/*
 * Finds where given memory regions lie in the program's own file, so that Find can turn a pointer
 * into a file offset. Create takes the loaded segments from the dynamic linker, places each region
 * in one, compares the file's bytes with those in memory and sorts the result; one region that
 * fails ends the whole Create. The object owns the descriptor and its table stays unchanged, so
 * Find needs no lock.
 */
#include "internal/platform/http/static_mirror.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace tavelin::http {
namespace {

// A loaded segment of the program: its bytes in memory and where they start in its file.
struct Segment {
  const char* begin;
  const char* end;
  off_t offset;
};

int CollectProgramSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto& segments = *static_cast<std::vector<Segment>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const char* begin = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
    // p_filesz rather than the size in memory: what lies beyond it is zero-filled and not in the
    // file.
    segments.push_back({begin, begin + header.p_filesz, static_cast<off_t>(header.p_offset)});
  }
  // The program itself comes first; the shared objects after it are not wanted.
  return 1;
}

Error SystemError(std::string_view what) {
  return errors::New(std::string(what) + ": " + std::strerror(errno));
}

// Whether the file holds region's bytes at offset.
bool HoldsAt(int fd, std::string_view region, off_t offset) {
  char chunk[16384];
  while (!region.empty()) {
    ssize_t n = ::pread(fd, chunk, std::min(sizeof chunk, region.size()), offset);
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 means that the file ends before the region does.
    if (n <= 0 || std::memcmp(chunk, region.data(), static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    region.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<const StaticMirror>> StaticMirror::Create(
    std::span<const std::string_view> regions) {
  std::vector<Segment> segments;
  ::dl_iterate_phdr(CollectProgramSegments, &segments);
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open the program's file");
  std::vector<Region> placed;
  for (std::string_view region : regions) {
    auto segment = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) {
      // std::less_equal orders pointers into unrelated objects, for which a plain <= promises
      // nothing.
      std::less_equal<> at_or_before;
      return at_or_before(s.begin, region.data()) &&
             at_or_before(region.data() + region.size(), s.end);
    });
    // A segment loaded from file offset 4096 with the region 512 bytes into it gives 4608. The 0
    // is never used, as the check below fails first.
    off_t offset =
        segment == segments.end() ? 0 : segment->offset + (region.data() - segment->begin);
    // A program file changed since the start would send other bytes than the ones in memory.
    if (segment == segments.end() || !HoldsAt(fd, region, offset)) {
      ::close(fd);
      return errors::New("a region is not in the program's file as it is in memory");
    }
    placed.push_back({region.data(), region.data() + region.size(), offset});
  }
  std::sort(placed.begin(), placed.end(),
            [](const Region& a, const Region& b) { return std::less<>()(a.begin, b.begin); });
  return std::shared_ptr<const StaticMirror>(new StaticMirror(fd, std::move(placed)));
}

StaticMirror::~StaticMirror() { ::close(fd_); }

std::optional<off_t> StaticMirror::Find(std::string_view body) const {
  const char* begin = body.data();
  std::less<> before;
  // The last region that starts at or before body is the only one looked at, which needs regions_
  // sorted by begin.
  auto after = std::upper_bound(regions_.begin(), regions_.end(), begin,
                                [&](const char* p, const Region& r) { return before(p, r.begin); });
  if (after == regions_.begin()) return std::nullopt;
  const Region& region = *std::prev(after);
  // The first test keeps the difference from being negative, which the cast would turn into a huge
  // size. In a region of 500 bytes, a body starting at byte 200 fits with 300 bytes and not with
  // 301.
  if (before(region.end, begin) || static_cast<std::size_t>(region.end - begin) < body.size()) {
    return std::nullopt;
  }
  return region.offset + (begin - region.begin);
}

}  // namespace tavelin::http
