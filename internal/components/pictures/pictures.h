#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

// The pictures of the share as visitors get them: resized to a few fixed widths, in AVIF, WebP or
// JPEG, turned upright, in sRGB, with every metadata block (EXIF with its GPS position, XMP, IPTC,
// ICC profile, comments) left behind. Hostile files are refused from their header, before any
// pixel is decoded. Safe to call from several threads at once.
namespace tavelin::pictures {

enum class Format { kJpeg, kPng, kWebp, kGif, kHeif, kAvif, kSvg };

// "jpeg", "png", "webp", "gif", "heif", "avif", "svg".
std::string_view Name(Format format);
// "image/jpeg", ...; "image/svg+xml".
std::string_view MediaType(Format format);

// The refusals; each comes wrapped in a reason that names what was found.
inline const Error ErrEmpty = errors::New("empty file");
inline const Error ErrNotAnImage = errors::New("not a picture");
inline const Error ErrTooLarge = errors::New("file too large");
inline const Error ErrTooManyPixels = errors::New("too many pixels");
inline const Error ErrUndecodable = errors::New("picture does not decode");
// SVG is served as it is, never converted; AVIF, WebP and JPEG are the only outputs.
inline const Error ErrNotConverted = errors::New("format not converted");
// The image library did not start.
inline const Error ErrEngine = errors::New("picture library unavailable");

struct Limits {
  std::size_t max_bytes = 32 << 20;
  // Width times height as the header claims it: a 1 KB PNG can claim 50,000x50,000.
  std::uint64_t max_pixels = 100'000'000;
};

// Starts the image library once for the process (later calls only change the threads), with its
// operation cache off, threads bounded to threads_per_conversion for each conversion, and only
// the loaders of the formats above allowed. Probe and Convert start it with one thread when
// nobody did. The library's warnings are dropped: a refusal carries its reason.
Error Start(int threads_per_conversion = 1);

struct Header {
  Format format;
  // Upright: an orientation tag that turns the picture by 90 degrees swaps them.
  int width = 0;
  int height = 0;
  bool alpha = false;
};

// Reads the header only.
Result<Header> Probe(std::string_view bytes, const Limits& limits = {});

// Chosen by measurement (bench/micro/pictures_bench.cpp qualities, a 12 MP photo at 640 and
// 1280 px): JPEG at the usual 75 for the old browsers that get it, AVIF and WebP at the lowest
// quality whose SSIM against the exact pixels is at least the JPEG's at both widths.
struct Qualities {
  int avif = 70;
  int webp = 85;
  int jpeg = 75;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Options {
  Limits limits;
  // A transparent picture's JPEG is flattened on this: the colour of the page behind it.
  Rgb background;
  Qualities quality;
  // 0-9. At 3 a 12 MP photo's whole AVIF ladder costs 1.6 CPU seconds against 5.1 at 4, for 3 %
  // more bytes at the same SSIM; 2 saves no more time and needs a higher quality.
  int avif_effort = 3;
};

struct Picture {
  Format format;
  int width = 0;
  int height = 0;
  std::string bytes;
};

// The picture at width (never wider than the original, its height to the aspect) in format
// (kAvif, kWebp or kJpeg); one more than three times as tall as wide comes out narrower, at most
// three widths tall. The first frame of an animation. Only as many pixels are decoded as the
// width needs, where the format allows (JPEG, WebP).
Result<Picture> Convert(std::string_view bytes, int width, Format format,
                        const Options& options = {});

// The widths a picture is offered at.
inline constexpr int kLadder[] = {320, 640, 960, 1280, 1920};

// Those of kLadder not wider than original_width; a picture narrower than the first at its own
// width alone.
std::vector<int> Ladder(int original_width);

}  // namespace tavelin::pictures
