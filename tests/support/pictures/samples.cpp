#include "tests/support/pictures/samples.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "internal/components/pictures/pictures.h"
#include "internal/components/pictures/vips_image.h"

namespace tavelin::pictures::samples {
namespace {

using Rgb = std::array<double, 3>;
constexpr Rgb kBlue = {30, 60, 200};
constexpr Rgb kRed = {230, 20, 20};

using Image = pictures::VipsImagePtr;

void check(int failed) {
  if (failed) throw std::runtime_error(vips_error_buffer());
}

Image solid(int width, int height, Rgb colour) {
  if (Error started = Start()) throw std::runtime_error(started.Message());
  Image black, coloured, memory;
  check(vips_black(black.out(), width, height, "bands", 3, nullptr));
  double one[3] = {1, 1, 1};
  check(vips_linear(black.get(), coloured.out(), one, colour.data(), 3, "uchar", TRUE, nullptr));
  // Drawing needs the pixels in memory.
  *memory.out() = vips_image_copy_memory(coloured.get());
  check(memory.get() == nullptr);
  return memory;
}

Image rotated(const Image& in, VipsAngle angle) {
  Image out;
  check(vips_rot(in.get(), out.out(), angle, nullptr));
  return out;
}

Image flipped(const Image& in, VipsDirection direction) {
  Image out;
  check(vips_flip(in.get(), out.out(), direction, nullptr));
  return out;
}

Image marked(int width, int height) {
  Image image = solid(width, height, kBlue);
  check(vips_draw_rect(image.get(), const_cast<double*>(kRed.data()), 3, 0, 0, width / 2,
                       height / 2, "fill", TRUE, nullptr));
  return image;
}

// The pixels as a camera stores them for orientation: the tag's turn brings back upright.
Image stored(const Image& upright, int orientation) {
  switch (orientation) {
    case 2:
      return flipped(upright, VIPS_DIRECTION_HORIZONTAL);
    case 3:
      return rotated(upright, VIPS_ANGLE_D180);
    case 4:
      return flipped(upright, VIPS_DIRECTION_VERTICAL);
    case 5:
      return flipped(rotated(upright, VIPS_ANGLE_D90), VIPS_DIRECTION_HORIZONTAL);
    case 6:
      return rotated(upright, VIPS_ANGLE_D270);
    case 7:
      return flipped(rotated(upright, VIPS_ANGLE_D270), VIPS_DIRECTION_HORIZONTAL);
    case 8:
      return rotated(upright, VIPS_ANGLE_D90);
    default:
      return rotated(upright, VIPS_ANGLE_D0);
  }
}

std::string taken(void* bytes, std::size_t size) {
  std::string out(static_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

std::string jpeg(const Image& image, int quality = 90) {
  void* bytes = nullptr;
  std::size_t size = 0;
  check(vips_jpegsave_buffer(image.get(), &bytes, &size, "Q", quality, nullptr));
  return taken(bytes, size);
}

std::string png(const Image& image) {
  void* bytes = nullptr;
  std::size_t size = 0;
  check(vips_pngsave_buffer(image.get(), &bytes, &size, nullptr));
  return taken(bytes, size);
}

// Little-endian TIFF pieces of an EXIF block.
class Tiff {
 public:
  void u16(std::uint16_t v) { bytes.append({char(v & 0xFF), char(v >> 8)}); }
  void u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(char((v >> shift) & 0xFF));
  }
  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  std::string bytes;
};

constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// IFD0 (make, model, orientation, where the GPS IFD is) and a GPS IFD: 48°8'30" N, 11°34'12" E.
std::string exif(int orientation) {
  constexpr std::uint32_t kIfd0 = 8, kIfd0Size = 2 + 4 * 12 + 4;
  const std::uint32_t make_at = kIfd0 + kIfd0Size, model_at = make_at + 12;
  const std::uint32_t gps_at = model_at + 14, gps_size = 2 + 4 * 12 + 4;
  const std::uint32_t latitude_at = gps_at + gps_size, longitude_at = latitude_at + 24;
  Tiff t;
  t.bytes = "II";
  t.u16(42);
  t.u32(kIfd0);
  t.u16(4);
  t.entry(0x010F, kAscii, 12, make_at);
  t.entry(0x0110, kAscii, 13, model_at);
  t.entry(0x0112, kShort, 1, std::uint32_t(orientation));
  t.entry(0x8825, kLong, 1, gps_at);
  t.u32(0);
  t.bytes.append("Phone Maker", 11).append(1, '\0');
  t.bytes.append("Phone 15 Pro", 12).append(2, '\0');
  t.u16(4);
  t.entry(0x0001, kAscii, 2, 'N');
  t.entry(0x0002, kRational, 3, latitude_at);
  t.entry(0x0003, kAscii, 2, 'E');
  t.entry(0x0004, kRational, 3, longitude_at);
  t.u32(0);
  for (std::uint32_t part : {48u, 8u, 30u, 11u, 34u, 12u}) {
    t.u32(part);
    t.u32(1);
  }
  return std::string("Exif\0\0", 6) + t.bytes;
}

std::string segment(unsigned char marker, const std::string& payload) {
  std::size_t length = payload.size() + 2;
  return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

std::string iptc() {
  const std::string caption = "Taken at home";
  std::string dataset = {0x1C, 0x02, 0x78, 0x00, char(caption.size())};
  dataset += caption;
  if (dataset.size() % 2) dataset.push_back('\0');
  std::string block = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
  std::uint32_t size = std::uint32_t(dataset.size());
  block += std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return block + dataset;
}

// The metadata a phone writes, put in right after the start of image.
std::string withPhoneMetadata(const std::string& jpeg_bytes, int orientation) {
  const std::string xmp =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,8.5N' "
      "exif:GPSLongitude='11,34.2E'/></rdf:RDF></x:xmpmeta>";
  return jpeg_bytes.substr(0, 2) + segment(0xE1, exif(orientation)) + segment(0xE1, xmp) +
         segment(0xED, iptc()) + segment(0xFE, "Shot on a phone") + jpeg_bytes.substr(2);
}

Image joined(const Image& top, const Image& bottom) {
  Image out;
  check(vips_join(top.get(), bottom.get(), out.out(), VIPS_DIRECTION_VERTICAL, nullptr));
  return out;
}

// Perlin noise of several octaves, from cells of width / 8 down to a few pixels: detail at every
// scale, as in nature.
Image fractal(int width, int height, int seed) {
  Image sum;
  check(vips_black(sum.out(), width, height, nullptr));
  double amplitude = 1;
  for (int cell = std::max(4, width / 8); cell >= 3; cell /= 3, amplitude *= 0.6) {
    Image octave, weighted, total;
    check(vips_perlin(octave.out(), width, height, "cell_size", cell, "seed", seed++, nullptr));
    check(vips_linear1(octave.get(), weighted.out(), amplitude, 0, nullptr));
    check(vips_add(sum.get(), weighted.get(), total.out(), nullptr));
    sum = std::move(total);
  }
  return sum;
}

// Clouded sky over fractal hills and fields, with a little grain: close enough to a photo's
// statistics for encoders to spend their bits as they would on one.
Image scene(int width, int height) {
  if (Error started = Start()) throw std::runtime_error(started.Message());
  Image xy, y, sky, cloud_noise, clouds, clouded, land_noise, relief, horizon, shifted, below, mask,
      field_noise, land, grain, sum, picture, out;
  check(vips_xyz(xy.out(), width, height, nullptr));
  check(vips_extract_band(xy.get(), y.out(), 1, nullptr));
  double sky_scale[3] = {70.0 / height, 60.0 / height, 25.0 / height};
  double sky_base[3] = {80, 130, 210};
  check(vips_linear(y.get(), sky.out(), sky_scale, sky_base, 3, nullptr));
  check(vips_perlin(cloud_noise.out(), width, height, "cell_size", std::max(4, width / 5), "seed",
                    3, nullptr));
  check(vips_linear1(cloud_noise.get(), clouds.out(), 90, 20, nullptr));
  check(vips_add(sky.get(), clouds.get(), clouded.out(), nullptr));
  // Land below a horizon of fractal relief near 55 % of the height.
  land_noise = fractal(width, height, 7);
  check(vips_linear1(land_noise.get(), relief.out(), height * 0.15, 0, nullptr));
  check(vips_linear1(y.get(), shifted.out(), 1, -height * 0.55, nullptr));
  check(vips_subtract(shifted.get(), relief.get(), below.out(), nullptr));
  check(vips_moreeq_const1(below.get(), mask.out(), 0, nullptr));
  field_noise = fractal(width, height, 21);
  double soil[3] = {80, 105, 45}, texture[3] = {70, 80, 45};
  check(vips_linear(field_noise.get(), land.out(), texture, soil, 3, nullptr));
  check(vips_ifthenelse(mask.get(), land.get(), clouded.get(), horizon.out(), nullptr));
  check(vips_gaussnoise(grain.out(), width, height, "sigma", 3.0, "mean", 0.0, nullptr));
  check(vips_add(horizon.get(), grain.get(), sum.out(), nullptr));
  check(vips_cast_uchar(sum.get(), picture.out(), nullptr));
  *out.out() = vips_image_copy_memory(picture.get());
  check(out.get() == nullptr);
  return out;
}

Image cmyk(const Image& rgb) {
  Image out;
  check(vips_icc_transform(rgb.get(), out.out(), "cmyk", "input_profile", "srgb", nullptr));
  return out;
}

}  // namespace

std::string PhoneJpeg(int orientation, int upright_width, int upright_height) {
  return withPhoneMetadata(jpeg(stored(marked(upright_width, upright_height), orientation)),
                           orientation);
}

std::string PhonePhoto(int upright_width, int upright_height) {
  return withPhoneMetadata(jpeg(stored(scene(upright_width, upright_height), 6), 92), 6);
}

std::string TransparentPng(int width, int height) {
  Image alpha, rgba;
  Image mark = marked(width, height);
  Image opaque_half = solid(width, height / 2, {255, 255, 255});
  Image clear_half = solid(width, height - height / 2, {0, 0, 0});
  Image joined_alpha = joined(opaque_half, clear_half);
  check(vips_extract_band(joined_alpha.get(), alpha.out(), 0, nullptr));
  check(vips_bandjoin2(mark.get(), alpha.get(), rgba.out(), nullptr));
  return png(rgba);
}

std::string CmykJpeg(int width, int height) { return jpeg(cmyk(marked(width, height))); }

std::string DisplayP3Jpeg(int width, int height) {
  Image p3;
  check(vips_icc_transform(marked(width, height).get(), p3.out(), "p3", "input_profile", "srgb",
                           nullptr));
  return jpeg(p3);
}

std::string Png16(int width, int height) {
  Image wide, tagged;
  double scale[3] = {257, 257, 257}, zero[3] = {0, 0, 0};
  check(vips_linear(marked(width, height).get(), wide.out(), scale, zero, 3, nullptr));
  check(vips_cast_ushort(wide.get(), tagged.out(), nullptr));
  Image rgb16;
  check(vips_copy(tagged.get(), rgb16.out(), "interpretation", VIPS_INTERPRETATION_RGB16, nullptr));
  return png(rgb16);
}

std::string Webp(int width, int height) {
  void* bytes = nullptr;
  std::size_t size = 0;
  check(vips_webpsave_buffer(marked(width, height).get(), &bytes, &size, nullptr));
  return taken(bytes, size);
}

std::string Avif(int width, int height) {
  void* bytes = nullptr;
  std::size_t size = 0;
  check(vips_heifsave_buffer(marked(width, height).get(), &bytes, &size, "compression",
                             VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "bitdepth", 8, nullptr));
  return taken(bytes, size);
}

std::string Heic(int width, int height) {
  void* bytes = nullptr;
  std::size_t size = 0;
  if (vips_heifsave_buffer(marked(width, height).get(), &bytes, &size, "compression",
                           VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, "bitdepth", 8, nullptr) != 0) {
    vips_error_clear();
    return {};
  }
  return taken(bytes, size);
}

std::string AnimatedGif(int width, int height) {
  Image frames = joined(joined(marked(width, height), solid(width, height, {20, 200, 20})),
                        solid(width, height, {255, 255, 255}));
  Image paged;
  check(vips_copy(frames.get(), paged.out(), nullptr));
  vips_image_set_int(paged.get(), VIPS_META_PAGE_HEIGHT, height);
  vips_image_set_int(paged.get(), VIPS_META_N_PAGES, 3);
  void* bytes = nullptr;
  std::size_t size = 0;
  check(vips_gifsave_buffer(paged.get(), &bytes, &size, nullptr));
  return taken(bytes, size);
}

std::string PngBomb() {
  // The signature, an IHDR of 50,000x50,000 8-bit RGB, an IDAT of one deflated byte and an IEND.
  const std::string ihdr_data = {'I', 'H',        'D',  'R', 0, 0, char(0xC3), 0x50, 0,
                                 0,   char(0xC3), 0x50, 8,   2, 0, 0,          0};
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
    }
    c ^= 0xFFFFFFFF;
    return std::string{char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
  };
  const std::string idat = std::string("IDAT\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 13);
  const std::string iend = "IEND";
  return std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\x0D", 4) + ihdr_data +
         crc(ihdr_data) + std::string("\0\0\0\x09", 4) + idat + crc(idat) + std::string(4, '\0') +
         iend + crc(iend);
}

}  // namespace tavelin::pictures::samples
