#include "internal/components/images/uid.h"

#include <zlib.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "internal/platform/memo/memo.h"

namespace tavelin::images {

namespace {

constexpr int kRawWindowBits = -15;
constexpr int kLevel = 9;
constexpr int kMemLevel = 8;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

std::string encodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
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
  if (pending > 0) out += kAlphabet[(bits << (6 - pending)) & 0x3F];
  return out;
}

Error illegalBase64(std::size_t offset) {
  return errors::New("illegal base64 data at input byte " + std::to_string(offset));
}

// Base64url without padding, skipping CR and LF. The bits of a last partial group that carry
// no data may hold any value.
Result<std::string> decodeBase64URL(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int pending = 0;
  std::size_t characters = 0;
  std::size_t last_offset = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    std::uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return illegalBase64(i);
    bits = (bits << 6) | value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xFF);
    }
    ++characters;
    last_offset = i;
  }
  if (characters % 4 == 1) return illegalBase64(last_offset);
  return out;
}

Error zlibError(std::string_view op, const z_stream& stream, int status) {
  const char* text = stream.msg != nullptr ? stream.msg : zError(status);
  return errors::New(std::string(op) + ": " + text);
}

class Deflater {
 public:
  Deflater()
      : status_(deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                             Z_DEFAULT_STRATEGY)) {}
  ~Deflater() {
    if (status_ == Z_OK) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The output buffer is sized by deflateBound, so one call finishes the stream.
  Result<std::string> Compress(std::string_view input) {
    if (status_ != Z_OK) return zlibError("deflate", stream_, status_);
    if (input.size() > UINT_MAX) return errors::New("deflate: input too long");
    deflateReset(&stream_);
    std::string out(deflateBound(&stream_, input.size()), '\0');
    stream_.next_in = reinterpret_cast<const Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream_, Z_FINISH);
    if (status != Z_STREAM_END) return zlibError("deflate", stream_, status);
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
  int status_;
};

class Inflater {
 public:
  Inflater() : status_(inflateInit2(&stream_, kRawWindowBits)) {}
  ~Inflater() {
    if (status_ == Z_OK) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates up to the end of the final block, refusing output beyond kMaxPathSize. The buffer
  // holds one byte more than allowed so that a stream that would exceed the bound shows itself.
  Result<std::string> Decompress(std::string_view input) {
    if (status_ != Z_OK) return zlibError("inflate", stream_, status_);
    if (input.size() > UINT_MAX) return errors::New("inflate: input too long");
    inflateReset(&stream_);
    std::string out(kMaxPathSize + 1, '\0');
    stream_.next_in = reinterpret_cast<const Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&stream_, Z_FINISH);
    if (stream_.total_out > kMaxPathSize) return errors::New("inflate: path too long");
    if (status == Z_BUF_ERROR) return errors::New("unexpected EOF");
    if (status != Z_STREAM_END) return zlibError("inflate", stream_, status);
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
  int status_;
};

}  // namespace

// A compressor's state is about 256 KiB; made per call, freeing it trims the thread's heap and the
// kernel then shoots down every thread's TLB, several times per home page. One per thread, reset
// before each use, gives the same streams.
// The identifier is a pure function of the path, and a level-9 deflate per cover per page is
// dear: each thread keeps the identifiers it made.
Result<std::string> UIDFromPath(std::string_view path) {
  static_assert(
      memo::kKeptMemos[static_cast<std::size_t>(memo::Kept::kImageIdentifiers)].bounds.key_bytes ==
      kMaxPathSize);
  thread_local memo::Memo<Result<std::string>> made(memo::Kept::kImageIdentifiers);
  return made.Get(
      path,
      [](std::string_view text) -> Result<std::string> {
        thread_local Deflater deflater;
        Result<std::string> stream = deflater.Compress(text);
        if (!stream.ok()) return stream.error();
        return encodeBase64URL(stream.value());
      },
      [](const Result<std::string>& uid) { return uid.ok(); });
}

Result<std::string> PathFromUID(std::string_view uid) {
  Result<std::string> stream = decodeBase64URL(uid);
  if (!stream.ok()) return stream.error();
  thread_local Inflater inflater;
  return inflater.Decompress(stream.value());
}

}  // namespace tavelin::images
