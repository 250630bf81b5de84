#include "internal/platform/http/static_mirror.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace tavelin::http {
namespace {

// MADV_COLLAPSE (Linux 6.1), which glibc 2.36's <sys/mman.h> does not name yet.
constexpr int kCollapseIntoHugePages = 25;
constexpr std::size_t kMostOnHugePages = std::size_t{64} << 20;
constexpr std::size_t kPage = 4096;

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

bool WriteAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// The size of the huge pages the page cache can hold, 0 when the system has none.
std::size_t HugePageSize() {
  std::size_t size = 0;
  std::ifstream("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size") >> size;
  return size % kPage == 0 ? size : 0;
}

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Maps the file's first size bytes at an address aligned to huge, which a collapse needs, and
// has the kernel move them into huge pages; they stay there once the mapping is gone.
Error CollapseIntoHugePages(int fd, std::size_t size, std::size_t huge) {
  void* reserved = ::mmap(nullptr, size + huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return SystemError("reserve addresses for the static files");
  auto aligned = reinterpret_cast<void*>(RoundUp(reinterpret_cast<std::uintptr_t>(reserved), huge));
  Error err;
  if (::mmap(aligned, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
    err = SystemError("map the static files");
  } else if (::madvise(aligned, size, kCollapseIntoHugePages) != 0) {
    err = SystemError("move the static files into huge pages");
  }
  ::munmap(reserved, size + huge);
  return err;
}

}  // namespace

Result<std::shared_ptr<const StaticMirror>> StaticMirror::Create(
    std::span<const std::string_view> regions) {
  auto on_huge_pages = OnHugePages(regions);
  if (on_huge_pages.ok()) return on_huge_pages;
  return InProgramFile(regions);
}

Result<std::shared_ptr<const StaticMirror>> StaticMirror::OnHugePages(
    std::span<const std::string_view> regions) {
  const std::size_t huge = HugePageSize();
  if (huge == 0) return errors::New("the system has no huge pages");
  std::vector<Region> placed;
  std::size_t end = 0;
  for (std::string_view region : regions) {
    placed.push_back({region.data(), region.data() + region.size(), static_cast<off_t>(end)});
    // Each region starts a page, so that a body takes no more pages than its size needs.
    end += RoundUp(region.size(), kPage);
  }
  if (end > kMostOnHugePages) return errors::New("the static files are too large for huge pages");
  const std::size_t size = RoundUp(std::max(end, std::size_t{1}), huge);
  int fd = ::memfd_create("static files", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return SystemError("create the static files' memory file");
  Error err;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) err = SystemError("size the memory file");
  for (std::size_t i = 0; !err && i < placed.size(); ++i) {
    if (!WriteAt(fd, regions[i], placed[i].offset)) err = SystemError("fill the memory file");
  }
  if (!err && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL)) {
    err = SystemError("seal the memory file");
  }
  if (!err) err = CollapseIntoHugePages(fd, size, huge);
  if (err) {
    ::close(fd);
    return err;
  }
  return std::shared_ptr<const StaticMirror>(new StaticMirror(fd, std::move(placed)));
}

Result<std::shared_ptr<const StaticMirror>> StaticMirror::InProgramFile(
    std::span<const std::string_view> regions) {
  std::vector<Segment> segments;
  ::dl_iterate_phdr(CollectProgramSegments, &segments);
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open the program's file");
  std::vector<Region> placed;
  for (std::string_view region : regions) {
    auto segment = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) {
      std::less_equal<> at_or_before;
      return at_or_before(s.begin, region.data()) &&
             at_or_before(region.data() + region.size(), s.end);
    });
    off_t offset =
        segment == segments.end() ? 0 : segment->offset + (region.data() - segment->begin);
    // A program file changed since the start would send other bytes than the ones in memory.
    if (segment == segments.end() || !HoldsAt(fd, region, offset)) {
      ::close(fd);
      return errors::New("a region is not in the program's file as it is in memory");
    }
    placed.push_back({region.data(), region.data() + region.size(), offset});
  }
  return std::shared_ptr<const StaticMirror>(new StaticMirror(fd, std::move(placed)));
}

StaticMirror::StaticMirror(int fd, std::vector<Region> regions)
    : fd_(fd), regions_(std::move(regions)) {
  std::sort(regions_.begin(), regions_.end(),
            [](const Region& a, const Region& b) { return std::less<>()(a.begin, b.begin); });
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
