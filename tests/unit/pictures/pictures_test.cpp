/*
 * Feeds generated sample pictures of many kinds to Probe and Convert and decodes what comes out
 * with libvips to check size, colours, alpha and absence of metadata. A table of rows drives the
 * main test: each row makes its input, says what the header must report, or names the refusal
 * expected from Probe or Convert. The remaining tests check that the samples really carry what the
 * main test expects to be removed, and cover the limits on widths and output formats.
 */
#include "internal/components/pictures/pictures.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/pictures/samples.h"

// x265, which only the HEIC sample's encoder uses, keeps one allocation of its own to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace tavelin::pictures {
namespace {

constexpr Format kOutputs[] = {Format::kAvif, Format::kWebp, Format::kJpeg};
// Magenta is neither of the samples' colours, red and blue, so seeing it proves that the
// background was painted in.
constexpr Rgb kBehind = {255, 0, 255};

enum class Hue { kRed, kBlue, kMagenta };

// A converted picture read back by the image library.
class Decoded {
 public:
  // The library reads from the given bytes without copying them, so the string must outlive this
  // object. If they cannot be decoded the image is null, which callers check through get() before
  // using anything else.
  explicit Decoded(const std::string& bytes)
      : image_(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)) {}
  ~Decoded() {
    if (image_) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }

  // One value per band. The result is empty when the point cannot be read, so check the size
  // before indexing; the array from the library is copied and then freed here.
  std::vector<double> At(int x, int y) const {
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(image_, &values, &n, x, y, nullptr) != 0) return {};
    std::vector<double> out(values, values + n);
    g_free(values);
    return out;
  }

  // The metadata fields a visitor must not get.
  std::vector<std::string> Leaks() const {
    std::vector<std::string> leaks;
    char** fields = vips_image_get_fields(image_);
    for (char** f = fields; *f; ++f) {
      std::string name = *f;
      for (const char* banned :
           {"exif-", VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ICC_NAME,
            VIPS_META_ORIENTATION, "jpeg-comment", "png-comment", "gif-comment"}) {
        // Matches by prefix, so "exif-" covers the raw block as well as each single tag such as
        // "exif-ifd0-Model".
        if (name.rfind(banned, 0) == 0) leaks.push_back(name);
      }
    }
    g_strfreev(fields);
    return leaks;
  }

 private:
  VipsImage* image_;
};

// By the dominant channels: a profile's gamut may dull a colour, never turn it into another.
void expectHue(const Decoded& image, int x, int y, Hue hue) {
  std::vector<double> at = image.At(x, y);
  // Leaves only this helper, not the calling test, and keeps the indexing below within the values
  // returned.
  ASSERT_GE(at.size(), 3u);
  const double r = at[0], g = at[1], b = at[2];
  switch (hue) {
    case Hue::kRed:
      EXPECT_TRUE(r > 150 && r > g + 100 && r > b + 100) << r << "," << g << "," << b;
      break;
    case Hue::kBlue:
      // Looser than red, to allow for colours shifted by a profile: 40, 80, 180 still counts as
      // blue.
      EXPECT_TRUE(b > 120 && b > r + 60 && b > g + 40) << r << "," << g << "," << b;
      break;
    case Hue::kMagenta:
      EXPECT_TRUE(r > 230 && b > 230 && g < 30) << r << "," << g << "," << b;
      break;
  }
}

// The markers of a JPEG up to its scan: none may carry metadata (APP1 EXIF/XMP, APP2 ICC, APP13
// IPTC, COM).
std::vector<int> metadataMarkers(const std::string& jpeg) {
  std::vector<int> found;
  // Starts behind the two bytes that open every JPEG. Four bytes must remain, two for the marker
  // and two for the length, before either is read.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && std::uint8_t(jpeg[at]) == 0xFF;) {
    int marker = std::uint8_t(jpeg[at + 1]);
    // The scan's compressed data follows from here and can no longer be stepped through by segment
    // lengths.
    if (marker == 0xDA) break;
    if (marker == 0xE1 || marker == 0xE2 || marker == 0xED || marker == 0xFE) {
      found.push_back(marker);
    }
    // The stored length is big-endian and counts its own two bytes but not the marker, so a length
    // of 16 moves on by 18.
    at += 2 + (std::size_t(std::uint8_t(jpeg[at + 2])) << 8 | std::uint8_t(jpeg[at + 3]));
  }
  return found;
}

// The names returned have to equal those of Name(format), with which the caller compares them.
// WebP has a size field between "RIFF" and "WEBP", and AVIF starts with a 4-byte box length, hence
// the offsets 8 and 4.
std::string magicOf(const std::string& bytes) {
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "jpeg";
  if (bytes.size() >= 12 && bytes.rfind("RIFF", 0) == 0 && bytes.substr(8, 4) == "WEBP") {
    return "webp";
  }
  if (bytes.size() >= 12 && bytes.substr(4, 8) == "ftypavif") return "avif";
  return "unknown";
}

struct Row {
  std::string name;
  // A function and not the bytes themselves, so that building the table, which happens before the
  // tests run, creates no pictures.
  std::function<std::string()> make;
  // What the header says (upright), or the refusal of Probe.
  Header header;
  // Left empty when Probe accepts the input. If set, Convert must refuse with the same error and
  // the header is not compared.
  Error refused;
  // The refusal of Convert, when Probe passes.
  Error not_converted;
  // The bottom half is transparent: kept as alpha where the format can, else the background.
  bool transparent_bottom = false;
  Limits limits;
};

// GoogleTest finds this by its name and argument type; without it a failing row would be printed
// as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  std::vector<Row> rows;
  // All eight must report 64 by 48, the upright size. Orientation 6, for example, is stored 48
  // wide and has to be turned.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    rows.push_back({.name = "orientation" + std::to_string(orientation),
                    .make = [orientation] { return samples::PhoneJpeg(orientation); },
                    .header = {Format::kJpeg, 64, 48, false}});
  }
  rows.push_back({.name = "transparent_png",
                  .make = [] { return samples::TransparentPng(64, 48); },
                  .header = {Format::kPng, 64, 48, true},
                  .transparent_bottom = true});
  rows.push_back({.name = "cmyk_jpeg",
                  .make = [] { return samples::CmykJpeg(64, 48); },
                  .header = {Format::kJpeg, 64, 48, false}});
  rows.push_back({.name = "display_p3_jpeg",
                  .make = [] { return samples::DisplayP3Jpeg(64, 48); },
                  .header = {Format::kJpeg, 64, 48, false}});
  rows.push_back({.name = "png_16_bit",
                  .make = [] { return samples::Png16(64, 48); },
                  .header = {Format::kPng, 64, 48, false}});
  rows.push_back({.name = "webp",
                  .make = [] { return samples::Webp(64, 48); },
                  .header = {Format::kWebp, 64, 48, false}});
  rows.push_back({.name = "avif",
                  .make = [] { return samples::Avif(64, 48); },
                  .header = {Format::kAvif, 64, 48, false}});
  rows.push_back({.name = "heic",
                  .make = [] { return samples::Heic(64, 48); },
                  .header = {Format::kHeif, 64, 48, false}});
  rows.push_back({.name = "animated_gif",
                  .make = [] { return samples::AnimatedGif(64, 48); },
                  .header = {Format::kGif, 64, 48, true}});
  // The header lies in the first half, so Probe still succeeds and only the decoding in Convert
  // notices the cut.
  rows.push_back({.name = "truncated_jpeg",
                  .make =
                      [] {
                        std::string whole = samples::PhoneJpeg(1, 640, 480);
                        return whole.substr(0, whole.size() / 2);
                      },
                  .header = {Format::kJpeg, 640, 480, false},
                  .not_converted = ErrUndecodable});
  // Recognized by Probe, but without a pixel size, and refused by Convert.
  rows.push_back({.name = "svg",
                  .make = [] { return std::string("<svg xmlns='http://www.w3.org/2000/svg'/>"); },
                  .header = {Format::kSvg, 0, 0, false},
                  .not_converted = ErrNotConverted});
  rows.push_back({.name = "zero_bytes", .make = [] { return std::string(); }, .refused = ErrEmpty});
  rows.push_back({.name = "pixel_bomb", .make = samples::PngBomb, .refused = ErrTooManyPixels});
  rows.push_back({.name = "text_named_jpg",
                  .make = [] { return std::string("IMG_0001.jpg: not really a photo\n"); },
                  .refused = ErrNotAnImage});
  // The same picture passes as "orientation1"; only the lowered byte limit makes the difference.
  rows.push_back({.name = "over_size_limit",
                  .make = [] { return samples::PhoneJpeg(1); },
                  .refused = ErrTooLarge,
                  .limits = {.max_bytes = 1000}});
  return rows;
}

class Pictures : public testing::TestWithParam<Row> {};

TEST_P(Pictures, ConvertsToEachFormatOrRefuses) {
  const Row& row = GetParam();
  std::string bytes = row.make();
  // An empty sample means that no encoder was available. Without the skip the row would fail with
  // the refusal for zero bytes.
  if (row.header.format == Format::kHeif && bytes.empty()) {
    GTEST_SKIP() << "the image library here writes no HEIC";
  }
  Result<Header> header = Probe(bytes, row.limits);
  if (row.refused) {
    ASSERT_FALSE(header.ok());
    EXPECT_TRUE(errors::Is(header.error(), row.refused)) << header.error().Message();
  } else {
    ASSERT_TRUE(header.ok()) << header.error().Message();
    EXPECT_EQ(header->format, row.header.format);
    EXPECT_EQ(header->width, row.header.width);
    EXPECT_EQ(header->height, row.header.height);
    EXPECT_EQ(header->alpha, row.header.alpha);
  }
  const Options options = {.limits = row.limits, .background = kBehind};
  for (Format format : kOutputs) {
    SCOPED_TRACE(std::string(Name(format)));
    // Called for refused rows too: Convert has to enforce the limits itself, without relying on an
    // earlier Probe.
    Result<Picture> picture = Convert(bytes, 40, format, options);
    // Probe's refusal comes first; if neither is set the error is empty and the checks on the
    // picture follow.
    if (Error refusal = row.refused ? row.refused : row.not_converted) {
      ASSERT_FALSE(picture.ok());
      EXPECT_TRUE(errors::Is(picture.error(), refusal)) << picture.error().Message();
      continue;
    }
    ASSERT_TRUE(picture.ok()) << picture.error().Message();
    EXPECT_EQ(magicOf(picture->bytes), Name(format));
    EXPECT_EQ(picture->format, format);
    Decoded out(picture->bytes);
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(vips_image_get_width(out.get()), 40);
    // The ratio is kept: 48 * 40 / 64 = 30.
    EXPECT_EQ(vips_image_get_height(out.get()), 30);
    EXPECT_EQ(picture->width, 40);
    EXPECT_EQ(picture->height, 30);
    // Eight bits per channel, also for the 16-bit PNG.
    EXPECT_EQ(vips_image_get_format(out.get()), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(out.Leaks(), std::vector<std::string>{});
    if (format == Format::kJpeg) {
      EXPECT_EQ(metadataMarkers(picture->bytes), std::vector<int>{});
    }
    // Upright and in sRGB: the red quadrant top left, blue elsewhere.
    expectHue(out, 5, 4, Hue::kRed);
    // In a 40 by 30 picture the quadrants meet at (20, 15). The points lie near the corners, away
    // from edges blurred by scaling.
    expectHue(out, 35, 4, Hue::kBlue);
    if (!row.transparent_bottom) {
      expectHue(out, 5, 26, Hue::kBlue);
      // Opaque results carry no alpha band. This includes the animated GIF, although its header
      // reports alpha.
      EXPECT_EQ(vips_image_get_bands(out.get()), 3);
    } else if (format == Format::kJpeg) {
      EXPECT_EQ(vips_image_get_bands(out.get()), 3);
      // JPEG has no alpha, so the transparent half must show the background given in the options.
      expectHue(out, 35, 26, Hue::kMagenta);
    } else {
      ASSERT_EQ(vips_image_get_bands(out.get()), 4);
      // Leaves some room on both sides, since lossy encoding may move alpha slightly off 0 and
      // 255.
      EXPECT_LT(out.At(35, 26)[3], 10);
      EXPECT_GT(out.At(35, 4)[3], 245);
    }
  }
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, Pictures, testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// Without this the checks above that nothing is left would prove nothing.
TEST(PictureSamples, PhoneJpegCarriesWhatAPhoneWrites) {
  std::string bytes = samples::PhoneJpeg(6);
  Decoded in(bytes);
  ASSERT_NE(in.get(), nullptr);
  for (const char* field : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME,
                            "exif-ifd3-GPSLatitude", "exif-ifd0-Model"}) {
    // The type is 0 when a field does not exist.
    EXPECT_NE(vips_image_get_typeof(in.get(), field), 0u) << field;
  }
  EXPECT_EQ(vips_image_get_orientation(in.get()), 6);
  // The library loads the picture as stored, on its side, so its width is the upright height.
  EXPECT_EQ(vips_image_get_width(in.get()), 48);
}

// Without an embedded profile the CMYK and Display P3 rows would test neither the conversion to
// sRGB nor the removal of the profile.
TEST(PictureSamples, TheProfiledOnesCarryTheirProfile) {
  for (const std::string& bytes : {samples::CmykJpeg(16, 16), samples::DisplayP3Jpeg(16, 16)}) {
    Decoded in(bytes);
    ASSERT_NE(in.get(), nullptr);
    EXPECT_NE(vips_image_get_typeof(in.get(), VIPS_META_ICC_NAME), 0u);
  }
}

// The bound is the upright width, 64, and not the stored 48.
TEST(Pictures, NeverWiderThanTheOriginal) {
  Result<Picture> picture = Convert(samples::PhoneJpeg(6), 1920, Format::kWebp);
  ASSERT_TRUE(picture.ok()) << picture.error().Message();
  EXPECT_EQ(picture->width, 64);
  EXPECT_EQ(picture->height, 48);
}

// Most of these can be read as input, but none can be asked for as output.
TEST(Pictures, OnlyAvifWebpAndJpegAreMade) {
  for (Format format : {Format::kPng, Format::kGif, Format::kHeif, Format::kSvg}) {
    Result<Picture> picture = Convert(samples::PhoneJpeg(1), 40, format);
    ASSERT_FALSE(picture.ok());
    EXPECT_TRUE(errors::Is(picture.error(), ErrNotConverted));
  }
}

TEST(Ladder, WidthsNotWiderThanTheOriginal) {
  struct Case {
    int original;
    std::vector<int> widths;
  };
  // A picture narrower than the first step gets its own width as the only one, and an unknown
  // width of 0 gets none. Otherwise just the fixed steps count: 1000 stops at 960 and adds no step
  // of its own.
  const std::vector<Case> cases = {
      {0, {}},
      {200, {200}},
      {320, {320}},
      {1000, {320, 640, 960}},
      {1920, {320, 640, 960, 1280, 1920}},
      {4032, {320, 640, 960, 1280, 1920}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ladder(c.original), c.widths) << c.original;
}

}  // namespace
}  // namespace tavelin::pictures
