// The picture pipeline's costs, on photos it makes itself (tests/support/pictures):
//   pictures_bench ladder [FORMAT]  a 12 MP phone JPEG (4032x3024, orientation 6, GPS) to every
//   width
//                             of the ladder in every format, each cold from the file's bytes:
//                             CPU seconds, wall time, bytes and SSIM against the exact pixels;
//                             and the peak RSS over idle of each format's conversions
//   pictures_bench qualities [FORMAT [AVIF_EFFORT]]  bytes and SSIM of each format over a range
//                             of qualities at 640 and 1280 px, to choose the qualities by
//   pictures_bench parallel [FORMAT]  8 threads each converting its own 48 MP photo (8000x6000)
//                             at once to the 1920-px variant (AVIF unless named): peak RSS over
//                             idle, and RSS 10 s after
// One thread of the image library per conversion, as the server runs it.
#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/components/pictures/pictures.h"
#include "internal/platform/memory/heap.h"
#include "tests/support/pictures/samples.h"

namespace tavelin::pictures {
namespace {

constexpr Format kFormats[] = {Format::kAvif, Format::kWebp, Format::kJpeg};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in KiB: VmRSS, VmHWM.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// From here on VmHWM counts from the RSS of now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The luma of an 8-bit sRGB image in memory, row by row.
std::vector<double> luma(VipsImage* image, int& width, int& height) {
  VipsImage* memory = vips_image_copy_memory(image);
  width = vips_image_get_width(memory);
  height = vips_image_get_height(memory);
  const int bands = vips_image_get_bands(memory);
  const auto* pixels = static_cast<const unsigned char*>(vips_image_get_data(memory));
  std::vector<double> y(std::size_t(width) * height);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const unsigned char* p = pixels + i * bands;
    y[i] = bands >= 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
  }
  g_object_unref(memory);
  return y;
}

// Mean SSIM of the luma over 8x8 windows, 4 pixels apart.
double ssim(VipsImage* a, VipsImage* b) {
  int wa = 0, ha = 0, wb = 0, hb = 0;
  std::vector<double> ya = luma(a, wa, ha), yb = luma(b, wb, hb);
  const int width = std::min(wa, wb), height = std::min(ha, hb);
  constexpr double kC1 = 6.5025, kC2 = 58.5225;
  double sum = 0;
  int windows = 0;
  for (int top = 0; top + 8 <= height; top += 4) {
    for (int left = 0; left + 8 <= width; left += 4) {
      double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
      for (int y = top; y < top + 8; ++y) {
        for (int x = left; x < left + 8; ++x) {
          ma += ya[std::size_t(y) * wa + x];
          mb += yb[std::size_t(y) * wb + x];
        }
      }
      ma /= 64;
      mb /= 64;
      for (int y = top; y < top + 8; ++y) {
        for (int x = left; x < left + 8; ++x) {
          const double da = ya[std::size_t(y) * wa + x] - ma, db = yb[std::size_t(y) * wb + x] - mb;
          va += da * da;
          vb += db * db;
          cov += da * db;
        }
      }
      va /= 63;
      vb /= 63;
      cov /= 63;
      sum +=
          ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  return windows ? sum / windows : 0;
}

// The exact pixels at width, upright, for comparison.
VipsImage* reference(const std::string& photo, int width) {
  VipsImage* out = nullptr;
  vips_thumbnail_buffer(const_cast<char*>(photo.data()), photo.size(), &out, width, "height",
                        VIPS_MAX_COORD, nullptr);
  return out;
}

double similarity(const std::string& photo, const Picture& picture) {
  VipsImage* exact = reference(photo, picture.width);
  VipsImage* decoded =
      vips_image_new_from_buffer(picture.bytes.data(), picture.bytes.size(), "", nullptr);
  double value = exact && decoded ? ssim(exact, decoded) : 0;
  if (exact) g_object_unref(exact);
  if (decoded) g_object_unref(decoded);
  return value;
}

int ladder(const std::string& only) {
  const std::string photo = samples::PhonePhoto(4032, 3024);
  Result<Header> header = Probe(photo);
  if (!header.ok()) return std::fprintf(stderr, "%s\n", header.error().Message().c_str()), 1;
  std::printf("original: %dx%d JPEG, %zu bytes\n", header->width, header->height, photo.size());
  std::vector<Picture> made;
  std::printf("%-5s %6s %9s %9s %10s\n", "fmt", "width", "cpu s", "wall s", "bytes");
  for (Format format : kFormats) {
    if (!only.empty() && only != Name(format)) continue;
    const long idle = statusKiB("VmRSS:");
    resetPeak();
    double cpu_total = 0, wall_total = 0;
    for (int width : Ladder(header->width)) {
      const double cpu = processCpuSeconds(), wall = wallSeconds();
      Result<Picture> picture = Convert(photo, width, format);
      const double cpu_spent = processCpuSeconds() - cpu, wall_spent = wallSeconds() - wall;
      if (!picture.ok()) return std::fprintf(stderr, "%s\n", picture.error().Message().c_str()), 1;
      cpu_total += cpu_spent;
      wall_total += wall_spent;
      std::printf("%-5s %6d %9.3f %9.3f %10zu\n", std::string(Name(format)).c_str(), width,
                  cpu_spent, wall_spent, picture->bytes.size());
      made.push_back(std::move(picture).value());
    }
    std::printf("%-5s %6s %9.3f %9.3f   peak RSS over idle %ld KiB (idle %ld KiB)\n",
                std::string(Name(format)).c_str(), "all", cpu_total, wall_total,
                statusKiB("VmHWM:") - idle, idle);
  }
  std::printf("SSIM of each variant against the exact pixels:\n");
  for (const Picture& picture : made) {
    std::printf("%-5s %6d %.4f\n", std::string(Name(picture.format)).c_str(), picture.width,
                similarity(photo, picture));
  }
  return 0;
}

int qualities(const std::string& only, int avif_effort) {
  const std::string photo = samples::PhonePhoto(4032, 3024);
  std::printf("%-5s %6s %4s %10s %8s\n", "fmt", "width", "Q", "bytes", "SSIM");
  for (Format format : kFormats) {
    if (!only.empty() && only != Name(format)) continue;
    for (int width : {640, 1280}) {
      for (int q = 40; q <= 95; q += 5) {
        Options options;
        options.quality = {.avif = q, .webp = q, .jpeg = q};
        options.avif_effort = avif_effort;
        Result<Picture> picture = Convert(photo, width, format, options);
        if (!picture.ok())
          return std::fprintf(stderr, "%s\n", picture.error().Message().c_str()), 1;
        std::printf("%-5s %6d %4d %10zu %8.4f\n", std::string(Name(format)).c_str(), width, q,
                    picture->bytes.size(), similarity(photo, picture.value()));
      }
    }
  }
  return 0;
}

int parallel(Format format) {
  constexpr int kVisitors = 8;
  std::vector<std::string> photos;
  photos.push_back(samples::PhonePhoto(8000, 6000));
  for (int i = 1; i < kVisitors; ++i) photos.push_back(photos.front());
  std::printf("8 photos of 8000x6000, %zu bytes each\n", photos.front().size());
  const long idle = statusKiB("VmRSS:");
  resetPeak();
  const double wall = wallSeconds();
  std::vector<std::thread> visitors;
  std::vector<std::size_t> sizes(kVisitors);
  for (int i = 0; i < kVisitors; ++i) {
    visitors.emplace_back([&, i] {
      Result<Picture> picture = Convert(photos[i], 1920, format);
      sizes[i] = picture.ok() ? picture->bytes.size() : 0;
    });
  }
  for (auto& visitor : visitors) visitor.join();
  const double spent = wallSeconds() - wall;
  const long peak = statusKiB("VmHWM:");
  std::printf("wall %.2f s, variant %zu bytes\n", spent, sizes.front());
  std::printf("peak RSS over idle: %ld KiB (idle, with the 8 originals held: %ld KiB)\n",
              peak - idle, idle);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("RSS 10 s after: %ld KiB\n", statusKiB("VmRSS:"));
  return 0;
}

}  // namespace
}  // namespace tavelin::pictures

int main(int argc, char** argv) {
  using namespace tavelin::pictures;
  // As the server's heap is set up.
  tavelin::memory::KeepLargeBlocksOffTheHeap();
  if (tavelin::Error started = Start(1))
    return std::fprintf(stderr, "%s\n", started.Message().c_str()), 1;
  const std::string mode = argc > 1 ? argv[1] : "ladder";
  if (mode == "ladder") return ladder(argc > 2 ? argv[2] : "");
  if (mode == "qualities") {
    return qualities(argc > 2 ? argv[2] : "",
                     argc > 3 ? std::atoi(argv[3]) : Options{}.avif_effort);
  }
  if (mode == "parallel") {
    const std::string format = argc > 2 ? argv[2] : "avif";
    return parallel(format == "jpeg"   ? Format::kJpeg
                    : format == "webp" ? Format::kWebp
                                       : Format::kAvif);
  }
  std::fprintf(stderr,
               "usage: pictures_bench [ladder [avif|webp|jpeg]|qualities|parallel [FORMAT]]\n");
  return 2;
}
