// Image identifiers, from two kinds of input picked by the first byte.
//  - Text: any identifier is decoded without a crash; a path it gives is within the bound and
//    survives being encoded again.
//  - Built: a fuzzed path compressed by zlib with fuzzed settings and flushes, written as base64url
//    with fuzzed line breaks, spare bits and bytes after the final block, and maybe cut short. It
//    decodes to the path exactly when nothing was cut and the path is within the bound; the
//    identifier made for the path is the level-9 stream of it.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/components/images/uid.h"

namespace {

using tavelin::images::kMaxPathSize;
using tavelin::images::PathFromUID;
using tavelin::images::UIDFromPath;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkDecoded(std::string_view uid) {
  tavelin::Result<std::string> path = PathFromUID(uid);
  if (!path.ok()) return;
  check(path->size() <= kMaxPathSize, "decoded path beyond the bound");
  tavelin::Result<std::string> again = UIDFromPath(path.value());
  check(again.ok(), "decoded path cannot be encoded");
  tavelin::Result<std::string> back = PathFromUID(again.value());
  check(back.ok(), "encoded path cannot be decoded");
  check(back.value() == path.value(), "path changed on the way round");
}

// A flush after the first `at` bytes of the path, maybe with new settings from there on.
struct Flush {
  std::size_t at;
  int mode;
  // -1: the settings stay.
  int level;
  int strategy;
};

struct Settings {
  int level = 9;
  int strategy = Z_DEFAULT_STRATEGY;
  int window_bits = 15;
  int mem_level = 8;
  std::vector<Flush> flushes;
};

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
constexpr int kFlushes[] = {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};

// A raw DEFLATE stream of path, ended with a final block.
std::string deflateRaw(std::string_view path, const Settings& s) {
  // A compressor per window and memory size, kept: making one costs far more than a short path.
  struct Kept {
    z_stream z{};
    bool ready = false;
    ~Kept() {
      if (ready) deflateEnd(&z);
    }
  };
  static std::map<std::pair<int, int>, Kept> kept;
  Kept& k = kept[{s.window_bits, s.mem_level}];
  z_stream& z = k.z;
  if (!k.ready) {
    k.ready =
        deflateInit2(&z, s.level, Z_DEFLATED, -s.window_bits, s.mem_level, s.strategy) == Z_OK;
    check(k.ready, "harness: deflateInit2");
  } else {
    check(deflateReset(&z) == Z_OK && deflateParams(&z, s.level, s.strategy) == Z_OK,
          "harness: deflateReset");
  }
  std::string out;
  char buffer[4096];
  auto run = [&](std::string_view input, int mode) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    int status;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = deflate(&z, mode);
      check(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR, "harness: deflate");
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return status;
  };
  std::size_t done = 0;
  for (const Flush& f : s.flushes) {
    std::size_t at = std::min(std::max(f.at, done), path.size());
    run(path.substr(done, at - done), f.mode);
    done = at;
    // deflateParams ends the block so far itself, asking for room until it has written it.
    if (f.level >= 0) {
      int status;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = deflateParams(&z, f.level, f.strategy);
        out.append(buffer, sizeof buffer - z.avail_out);
      } while (status == Z_BUF_ERROR);
      check(status == Z_OK, "harness: deflateParams");
    }
  }
  check(run(path.substr(done), Z_FINISH) == Z_STREAM_END, "harness: deflate did not finish");
  return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding; spare gives the bits of a last partial group that carry no data.
std::string encodeBase64URL(std::string_view bytes, unsigned spare) {
  std::string out;
  std::uint32_t bits = 0;
  int pending = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      out += kAlphabet[(bits >> pending) & 0x3F];
    }
  }
  if (pending > 0) {
    unsigned mask = (1u << (6 - pending)) - 1;
    out += kAlphabet[((bits << (6 - pending)) | (spare & mask)) & 0x3F];
  }
  return out;
}

// Lengths around the bound, made by repeating the fuzzed path.
std::size_t longLength(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 3) == 3) {
    return in.ConsumeIntegralInRange<std::size_t>(kMaxPathSize, 3 * kMaxPathSize);
  }
  return kMaxPathSize - 2 + in.ConsumeIntegralInRange<std::size_t>(0, 4);
}

std::string repeated(std::string path, std::size_t length) {
  if (path.empty()) path = "/";
  std::string out;
  out.reserve(length);
  while (out.size() < length) out.append(path, 0, std::min(path.size(), length - out.size()));
  return out;
}

void checkBuilt(FuzzedDataProvider& in) {
  Settings s;
  bool custom = in.ConsumeBool();
  if (custom) {
    s.level = in.ConsumeIntegralInRange(0, 9);
    s.strategy = in.PickValueInArray(kStrategies);
    s.window_bits = in.ConsumeIntegralInRange(9, 15);
    s.mem_level = in.ConsumeIntegralInRange(1, 9);
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
      Flush f{in.ConsumeIntegralInRange<std::size_t>(0, 256), in.PickValueInArray(kFlushes), -1, 0};
      if (in.ConsumeBool()) {
        f.level = in.ConsumeIntegralInRange(0, 9);
        f.strategy = in.PickValueInArray(kStrategies);
      }
      s.flushes.push_back(f);
    }
  }
  std::size_t length = in.ConsumeIntegralInRange(0, 31) == 31 ? longLength(in) : 0;
  unsigned spare = in.ConsumeIntegral<std::uint8_t>();
  std::size_t cut = in.ConsumeIntegralInRange(0, 7) == 7 ? in.ConsumeIntegralInRange(1, 8) : 0;
  std::string trailer = cut == 0 ? in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 3)) : "";
  std::vector<std::pair<std::size_t, std::string_view>> breaks;
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    breaks.emplace_back(in.ConsumeIntegral<std::uint16_t>(),
                        in.PickValueInArray<std::string_view>({"\r", "\n", "\r\n", "\n\n"}));
  }
  std::string path = in.ConsumeRemainingBytesAsString();
  if (length > 0) path = repeated(std::move(path), length);

  std::string stream = deflateRaw(path, s);
  if (!custom) {
    tavelin::Result<std::string> made = UIDFromPath(path);
    check(made.ok(), "path cannot be encoded");
    check(made.value() == encodeBase64URL(stream, 0), "identifier is not the level-9 stream");
  }
  stream.resize(stream.size() - std::min(cut, stream.size()));
  stream += trailer;
  std::string uid = encodeBase64URL(stream, spare);
  for (const auto& [at, text] : breaks) uid.insert(std::min<std::size_t>(at, uid.size()), text);

  tavelin::Result<std::string> decoded = PathFromUID(uid);
  if (cut > 0) {
    check(!decoded.ok(), "a stream cut short decodes");
  } else if (path.size() > kMaxPathSize) {
    check(!decoded.ok(), "a path beyond the bound decodes");
  } else {
    check(decoded.ok(), "a whole stream does not decode");
    check(decoded.value() == path, "a whole stream decodes to another path");
  }
  checkDecoded(uid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    checkDecoded(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  checkBuilt(in);
  return 0;
}
