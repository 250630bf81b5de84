#include "internal/components/pictures/pictures.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "internal/components/pictures/vips_image.h"

namespace tavelin::pictures {
namespace {

using Image = VipsImagePtr;

// The library's own account of its last failure, on one line; its buffer is emptied for the next.
std::string libraryMessage() {
  char* text = vips_error_buffer_copy();
  std::string message = text ? text : "";
  g_free(text);
  message.erase(std::find(message.begin(), message.end(), '\n'), message.end());
  constexpr std::size_t kMaxMessage = 200;
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  return message.empty() ? std::string("no reason given") : message;
}

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Only the loaders of the formats we take: the library also reads PDF, SVG, TIFF, FITS and more
// through libraries that were never meant for hostile bytes.
constexpr const char* kLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                    "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
                                    "VipsForeignLoadHeif"};

Error startLibrary() {
  if (VIPS_INIT("tavelin") != 0) return errors::Wrap(libraryMessage(), ErrEngine);
  // Inputs are buffers whose addresses are reused for other bytes, and each variant is made once
  // and kept elsewhere: the operation cache could only hold memory or answer with stale pixels.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  vips_concurrency_set(1);
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : kLoaders) vips_operation_block_set(loader, FALSE);
  g_log_set_handler("VIPS",
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                    dropMessage, nullptr);
  return {};
}

const Error& library() {
  static const Error kStarted = startLibrary();
  return kStarted;
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// HEIF and AVIF are ISO media files: an "ftyp" box naming brands. AVIF wins where both are named.
std::optional<Format> mediaBrand(std::string_view bytes) {
  if (bytes.size() < 16 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  std::size_t box = (std::size_t(std::uint8_t(bytes[0])) << 24) |
                    (std::size_t(std::uint8_t(bytes[1])) << 16) |
                    (std::size_t(std::uint8_t(bytes[2])) << 8) | std::uint8_t(bytes[3]);
  box = std::min(box, bytes.size());
  bool heif = false;
  // The major brand at 8, the version at 12, compatible brands from 16.
  for (std::size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
    std::string_view brand = bytes.substr(at, 4);
    if (brand == "avif" || brand == "avis") return Format::kAvif;
    for (std::string_view known :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
      heif = heif || brand == known;
    }
  }
  if (heif) return Format::kHeif;
  return std::nullopt;
}

bool looksLikeSvg(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 4096);
  if (startsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return false;
  return head.find("<svg") != std::string_view::npos;
}

std::optional<Format> sniff(std::string_view bytes) {
  if (startsWith(bytes, "\xFF\xD8\xFF")) return Format::kJpeg;
  if (startsWith(bytes, "\x89PNG\r\n\x1A\n")) return Format::kPng;
  if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return Format::kGif;
  if (startsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") {
    return Format::kWebp;
  }
  if (auto brand = mediaBrand(bytes)) return brand;
  if (looksLikeSvg(bytes)) return Format::kSvg;
  return std::nullopt;
}

// bytes in format by that format's own loader, lazily: the pixels are decoded, in order, only
// when asked for, and a decoding error (a truncated file) fails the whole. factor is how much
// smaller the picture is to become: JPEG and WebP decode at a smaller size outright, leaving a
// factor of two for the resize to work with, as a block shrink alone would alias.
int load(std::string_view bytes, Format format, double factor, VipsImage** out) {
  void* data = const_cast<char*>(bytes.data());
  const std::size_t size = bytes.size();
  switch (format) {
    case Format::kJpeg: {
      int shrink = factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1;
      return vips_jpegload_buffer(data, size, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr);
    }
    case Format::kWebp:
      return vips_webpload_buffer(data, size, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_ERROR, "scale", factor > 2 ? 2 / factor : 1.0,
                                  nullptr);
    case Format::kPng:
      return vips_pngload_buffer(data, size, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_ERROR, nullptr);
    case Format::kGif:
      return vips_gifload_buffer(data, size, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_ERROR, nullptr);
    case Format::kHeif:
    case Format::kAvif:
      return vips_heifload_buffer(data, size, out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_ERROR, nullptr);
    case Format::kSvg:
      break;
  }
  return -1;
}

// An embedded profile (CMYK: a built-in one when it has none) converts to sRGB; one that does
// not load is passed over, the pixels taken as they are.
Image fromProfile(Image image) {
  const bool cmyk = vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK;
  if (!cmyk && !vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) return image;
  Image srgb;
  if (vips_icc_transform(image.get(), srgb.out(), "srgb", "embedded", TRUE, "input_profile",
                         cmyk ? "cmyk" : "srgb", nullptr) != 0) {
    vips_error_clear();
    return image;
  }
  return srgb;
}

// Pixels as every encoder takes them: 8-bit sRGB, with or without alpha.
Result<Image> toSrgb(Image image) {
  image = fromProfile(std::move(image));
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
    Image srgb;
    if (vips_colourspace(image.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      return errors::Wrap(libraryMessage(), ErrUndecodable);
    }
    image = std::move(srgb);
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    Image bytes;
    if (vips_cast_uchar(image.get(), bytes.out(), nullptr) != 0) {
      return errors::Wrap(libraryMessage(), ErrUndecodable);
    }
    image = std::move(bytes);
  }
  return image;
}

// To width x height (upright), alpha premultiplied meanwhile so that transparent pixels lend the
// edges none of their colour.
Result<Image> resized(Image image, int width, int height) {
  if (vips_image_get_orientation_swap(image.get())) std::swap(width, height);
  const double hscale = double(width) / vips_image_get_width(image.get());
  const double vscale = double(height) / vips_image_get_height(image.get());
  if (hscale == 1 && vscale == 1) return image;
  const bool alpha = vips_image_hasalpha(image.get());
  Image premultiplied, scaled, unpremultiplied, out;
  if (alpha && vips_premultiply(image.get(), premultiplied.out(), nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  if (vips_resize(alpha ? premultiplied.get() : image.get(), scaled.out(), hscale, "vscale", vscale,
                  nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  if (!alpha) return scaled;
  if (vips_unpremultiply(scaled.get(), unpremultiplied.out(), nullptr) != 0 ||
      vips_cast_uchar(unpremultiplied.get(), out.out(), nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  return out;
}

Result<Image> upright(Image image) {
  Image turned;
  if (vips_autorot(image.get(), turned.out(), nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  return turned;
}

// The prepared pixels, decoded whole into memory: every encoder here holds the whole picture
// anyway, turning by the orientation reads them out of order, and a decoding error (a truncated
// file) shows here for certain, where the AVIF encoder would pass over it.
Result<Image> decoded(const Image& image) {
  Image memory(vips_image_copy_memory(image.get()));
  if (!memory.get()) return errors::Wrap(libraryMessage(), ErrUndecodable);
  return memory;
}

// An alpha band that is opaque everywhere (every GIF has one, many PNGs too) would only cost bytes.
Result<Image> withoutOpaqueAlpha(Image image) {
  if (!vips_image_hasalpha(image.get())) return image;
  Image alpha, colour;
  double least = 0;
  int bands = vips_image_get_bands(image.get());
  if (vips_extract_band(image.get(), alpha.out(), bands - 1, nullptr) != 0 ||
      vips_min(alpha.get(), &least, nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  if (least < 255) return image;
  if (vips_extract_band(image.get(), colour.out(), 0, "n", bands - 1, nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  return colour;
}

Result<Image> flatten(Image image, Rgb background) {
  VipsArrayDouble* colour =
      vips_array_double_newv(3, double(background.r), double(background.g), double(background.b));
  Image flat;
  int failed = vips_flatten(image.get(), flat.out(), "background", colour, nullptr);
  vips_area_unref(VIPS_AREA(colour));
  if (failed) return errors::Wrap(libraryMessage(), ErrUndecodable);
  return flat;
}

// Every metadata field the loader found (EXIF with GPS, XMP, IPTC, the ICC profile, comments,
// the orientation) is dropped before the encoder sees the picture: this library's WebP encoder
// writes them even when asked to strip. The pixels are sRGB by now, which is what a picture
// without a profile is taken for.
Result<Image> withoutMetadata(const Image& image) {
  Image bare;
  if (vips_copy(image.get(), bare.out(), nullptr) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  char** fields = vips_image_get_fields(bare.get());
  for (char** field = fields; *field; ++field) vips_image_remove(bare.get(), *field);
  g_strfreev(fields);
  return bare;
}

// "strip" as well, for the encoders that honour it.
int save(VipsImage* image, Format format, const Qualities& quality, int effort, void** bytes,
         std::size_t* size) {
  switch (format) {
    case Format::kAvif:
      return vips_heifsave_buffer(image, bytes, size, "compression",
                                  VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "Q", quality.avif, "bitdepth",
                                  8, "effort", effort, "strip", TRUE, nullptr);
    case Format::kWebp:
      return vips_webpsave_buffer(image, bytes, size, "Q", quality.webp, "effort", 4, "strip", TRUE,
                                  nullptr);
    case Format::kJpeg:
      return vips_jpegsave_buffer(image, bytes, size, "Q", quality.jpeg, "optimize_coding", TRUE,
                                  "interlace", TRUE, "strip", TRUE, nullptr);
    default:
      return -1;
  }
}

std::uint32_t littleEndian32(std::string_view bytes) {
  return std::uint32_t(std::uint8_t(bytes[0])) | std::uint32_t(std::uint8_t(bytes[1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[2])) << 16 | std::uint32_t(std::uint8_t(bytes[3])) << 24;
}

void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// This library's WebP encoder writes an EXIF chunk of its own making (resolution, orientation)
// even when told to strip; the file is rewritten without its EXIF, XMP and ICC chunks, and the
// extended header's flags for them cleared.
Result<std::string> withoutWebpMetadata(std::string_view webp) {
  constexpr std::size_t kHeader = 12, kChunkHeader = 8;
  constexpr char kFlagsOfMetadata = 0x20 | 0x08 | 0x04;  // ICC, EXIF, XMP
  std::string out(webp.substr(0, kHeader));
  for (std::size_t at = kHeader; at < webp.size();) {
    if (webp.size() - at < kChunkHeader) return errors::New("webp encoder wrote a broken chunk");
    std::string_view fourcc = webp.substr(at, 4);
    std::size_t padded =
        (std::size_t(littleEndian32(webp.substr(at + 4, 4))) + 1) & ~std::size_t(1);
    if (webp.size() - at - kChunkHeader < padded) {
      return errors::New("webp encoder wrote a broken chunk");
    }
    if (fourcc != "EXIF" && fourcc != "XMP " && fourcc != "ICCP") {
      std::size_t start = out.size();
      out.append(webp.substr(at, kChunkHeader + padded));
      if (fourcc == "VP8X" && padded > 0) out[start + kChunkHeader] &= ~kFlagsOfMetadata;
    }
    at += kChunkHeader + padded;
  }
  putLittleEndian32(out, 4, std::uint32_t(out.size() - kChunkHeader));
  return out;
}

bool isOutput(Format format) {
  return format == Format::kAvif || format == Format::kWebp || format == Format::kJpeg;
}

}  // namespace

std::string_view Name(Format format) {
  constexpr std::array<std::string_view, 7> kNames = {"jpeg", "png",  "webp", "gif",
                                                      "heif", "avif", "svg"};
  return kNames[static_cast<std::size_t>(format)];
}

std::string_view MediaType(Format format) {
  constexpr std::array<std::string_view, 7> kTypes = {"image/jpeg",   "image/png",  "image/webp",
                                                      "image/gif",    "image/heif", "image/avif",
                                                      "image/svg+xml"};
  return kTypes[static_cast<std::size_t>(format)];
}

Error Start(int threads_per_conversion) {
  if (library()) return library();
  vips_concurrency_set(std::max(1, threads_per_conversion));
  return {};
}

Result<Header> Probe(std::string_view bytes, const Limits& limits) {
  if (library()) return library();
  if (bytes.empty()) return ErrEmpty;
  if (bytes.size() > limits.max_bytes) {
    return errors::Wrap(fmt::format("{} bytes, at most {}", bytes.size(), limits.max_bytes),
                        ErrTooLarge);
  }
  std::optional<Format> format = sniff(bytes);
  if (!format) return errors::Wrap("no picture format's signature", ErrNotAnImage);
  if (*format == Format::kSvg) return Header{.format = Format::kSvg};
  Image image;
  if (load(bytes, *format, 1, image.out()) != 0) {
    return errors::Wrap(fmt::format("{} header: {}", Name(*format), libraryMessage()),
                        ErrUndecodable);
  }
  int width = vips_image_get_width(image.get());
  int height = vips_image_get_height(image.get());
  if (std::uint64_t(width) * std::uint64_t(height) > limits.max_pixels) {
    return errors::Wrap(
        fmt::format("{}x{} claimed, at most {} pixels", width, height, limits.max_pixels),
        ErrTooManyPixels);
  }
  if (vips_image_get_orientation_swap(image.get())) std::swap(width, height);
  return Header{.format = *format,
                .width = width,
                .height = height,
                .alpha = vips_image_hasalpha(image.get()) != 0};
}

Result<Picture> Convert(std::string_view bytes, int width, Format format, const Options& options) {
  if (!isOutput(format)) {
    return errors::Wrap(fmt::format("no {} output", Name(format)), ErrNotConverted);
  }
  Result<Header> header = Probe(bytes, options.limits);
  if (!header.ok()) return header.error();
  if (header->format == Format::kSvg) {
    return errors::Wrap("svg is served as it is", ErrNotConverted);
  }
  // A picture taller than kTallest times the width comes out narrower, so that memory stays
  // bounded by the width.
  constexpr double kTallest = 3;
  width = std::clamp(width, 1, header->width);
  const double scale =
      std::min(double(width) / header->width, kTallest * width / std::max(1, header->height));
  Image loaded;
  if (load(bytes, header->format, 1 / scale, loaded.out()) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  Result<Image> image = toSrgb(std::move(loaded));
  if (image.ok()) {
    image = resized(std::move(image).value(), std::max(1, int(std::lround(header->width * scale))),
                    std::max(1, int(std::lround(header->height * scale))));
  }
  if (image.ok()) image = decoded(image.value());
  if (image.ok()) image = upright(std::move(image).value());
  if (image.ok()) image = withoutOpaqueAlpha(std::move(image).value());
  if (image.ok() && format == Format::kJpeg && vips_image_hasalpha(image->get())) {
    image = flatten(std::move(image).value(), options.background);
  }
  if (image.ok()) image = withoutMetadata(image.value());
  if (!image.ok()) return image.error();
  void* encoded = nullptr;
  std::size_t size = 0;
  if (save(image->get(), format, options.quality, options.avif_effort, &encoded, &size) != 0) {
    return errors::Wrap(libraryMessage(), ErrUndecodable);
  }
  std::string_view written(static_cast<const char*>(encoded), size);
  Result<std::string> out = format == Format::kWebp ? withoutWebpMetadata(written)
                                                    : Result<std::string>(std::string(written));
  g_free(encoded);
  if (!out.ok()) return out.error();
  return Picture{.format = format,
                 .width = vips_image_get_width(image->get()),
                 .height = vips_image_get_height(image->get()),
                 .bytes = std::move(out).value()};
}

std::vector<int> Ladder(int original_width) {
  std::vector<int> widths;
  for (int width : kLadder) {
    if (width <= original_width) widths.push_back(width);
  }
  if (widths.empty() && original_width > 0) widths.push_back(original_width);
  return widths;
}

}  // namespace tavelin::pictures
