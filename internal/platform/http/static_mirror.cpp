#include "internal/platform/http/static_mirror.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace tavelin::http {
namespace {

Error SystemError(std::string_view what) {
  return errors::New(std::string(what) + ": " + std::strerror(errno));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<const StaticMirror>> StaticMirror::Create(
    std::span<const std::string_view> regions) {
  int fd = ::memfd_create("tavelin-static", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return SystemError("memfd_create");
  std::vector<Region> placed;
  off_t offset = 0;
  for (std::string_view region : regions) {
    if (!WriteAll(fd, region)) {
      Error err = SystemError("write static mirror");
      ::close(fd);
      return err;
    }
    placed.push_back({region.data(), region.data() + region.size(), offset});
    offset += static_cast<off_t>(region.size());
  }
  // Nobody may change the bytes behind the answers, not even by mistake.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    Error err = SystemError("seal static mirror");
    ::close(fd);
    return err;
  }
  std::sort(placed.begin(), placed.end(),
            [](const Region& a, const Region& b) { return std::less<>()(a.begin, b.begin); });
  return std::shared_ptr<const StaticMirror>(new StaticMirror(fd, std::move(placed)));
}

StaticMirror::~StaticMirror() { ::close(fd_); }

std::optional<off_t> StaticMirror::Find(std::string_view body) const {
  const char* begin = body.data();
  std::less<> before;
  auto after = std::upper_bound(regions_.begin(), regions_.end(), begin,
                                [&](const char* p, const Region& r) { return before(p, r.begin); });
  if (after == regions_.begin()) return std::nullopt;
  const Region& region = *std::prev(after);
  if (before(region.end, begin) || static_cast<std::size_t>(region.end - begin) < body.size()) {
    return std::nullopt;
  }
  return region.offset + (begin - region.begin);
}

}  // namespace tavelin::http
