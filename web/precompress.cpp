// Build step: writes a file's brotli (quality 11) and gzip (libdeflate level 12) forms, so that
// the server sends compressed static files without compressing them per request.
//   precompress INPUT OUTPUT.br OUTPUT.gz
#include <brotli/encode.h>
#include <libdeflate.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kGzipLevel = 12;

// Returns an empty string on failure. The buffer starts at the encoder's worst-case size; size
// goes in as that capacity and comes back as the number of bytes written, to which the string is
// cut.
std::string Brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string Gzip(const std::string& in) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kGzipLevel);
  if (compressor == nullptr) return {};
  std::string out(libdeflate_gzip_compress_bound(compressor, in.size()), '\0');
  // The compressor fills the full-size buffer before resize cuts it. libdeflate returns 0 on
  // failure, which leaves the string empty, the same signal as a failed allocation above.
  out.resize(libdeflate_gzip_compress(compressor, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

bool WriteFile(const char* path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors in buffered writes, which the destructor would swallow. A
  // failed open also ends up as false.
  return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: precompress INPUT OUTPUT.br OUTPUT.gz\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string in{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A failed open sets failbit without eofbit, which this condition catches.
  if (!file.eof() && !file) {
    std::fprintf(stderr, "precompress: cannot read %s\n", argv[1]);
    return 1;
  }
  // Both forms are made before either output is opened, so a compression failure leaves existing
  // outputs untouched.
  std::string br = Brotli(in);
  std::string gz = Gzip(in);
  if ((br.empty() || gz.empty()) && !in.empty()) {
    std::fprintf(stderr, "precompress: compressing %s failed\n", argv[1]);
    return 1;
  }
  if (!WriteFile(argv[2], br) || !WriteFile(argv[3], gz)) {
    std::fprintf(stderr, "precompress: cannot write the forms of %s\n", argv[1]);
    return 1;
  }
  return 0;
}
