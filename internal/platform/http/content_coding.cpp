/*
 * Picks the content coding of an answer from the request's Accept-Encoding fields and gzips HTML
 * bodies. ChooseCoding feeds each list element to one Ranking, then compares the qualities
 * collected there; AcceptsGzip asks it with gzip as the sole offer. The middleware awaits the
 * inner handler first, because its checks read the status, headers and body that handler left.
 * Qualities are whole thousandths, so they compare exactly.
 */
#include "internal/platform/http/content_coding.h"

#include <libdeflate.h>

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <memory>
#include <string>

#include "internal/platform/http/serializer.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

constexpr int kUnlisted = -1;
constexpr int kFastLevel = 1;
constexpr std::string_view kGzip[] = {"gzip"};

// A qvalue in thousandths ("0.5" is 500), or kUnlisted when text is none.
int ParseQuality(std::string_view text) {
  // Five characters leave room for three decimals at most, so scale runs 100, 10, 1: "0.25"
  // becomes 0 + 200 + 50 = 250.
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return kUnlisted;
  if (text.size() > 1 && text[1] != '.') return kUnlisted;
  int value = (text[0] - '0') * 1000;
  int scale = 100;
  // The min keeps a one-character text such as "1" from throwing, as substr does when its start
  // lies past the end.
  for (char c : text.substr(std::min<std::size_t>(2, text.size()))) {
    if (c < '0' || c > '9') return kUnlisted;
    value += (c - '0') * scale;
    scale /= 10;
  }
  // "1.001" passes the character checks and is turned down here.
  return value > 1000 ? kUnlisted : value;
}

// The q of one element's parameters: 1000 without one, kUnlisted for a malformed one.
int ElementQuality(std::string_view params) {
  int quality = 1000;
  for (std::string_view param : strings::Split(params, ';')) {
    std::string_view name = param.substr(0, param.find('='));
    if (!strings::EqualFold(strings::TrimBlanks(name), "q")) continue;
    // Equal sizes mean that no "=" was found, so a bare "q" makes the element malformed.
    if (name.size() == param.size()) return kUnlisted;
    quality = ParseQuality(strings::TrimBlanks(param.substr(name.size() + 1)));
  }
  return quality;
}

bool Names(std::string_view listed, std::string_view coding) {
  return strings::EqualFold(listed, coding) ||
         (coding == "gzip" && strings::EqualFold(listed, "x-gzip"));
}

// What the request's Accept-Encoding fields say, together as one list: the q of each offered
// coding, of "*" and of identity, each kUnlisted unless the list names it.
struct Ranking {
  explicit Ranking(std::size_t offered) : quality(offered, kUnlisted) {}

  void Add(std::string_view element, std::span<const std::string_view> offered) {
    std::size_t semicolon = element.find(';');
    std::string_view coding = strings::TrimBlanks(element.substr(0, semicolon));
    if (coding.empty()) return;
    int q =
        semicolon == std::string_view::npos ? 1000 : ElementQuality(element.substr(semicolon + 1));
    // Leaving before any slot is touched lets a later well-formed element, or "*", still decide
    // for this coding.
    if (q == kUnlisted) return;
    // The first mention wins: "gzip;q=0, gzip" stays at 0, and so does "gzip;q=0, x-gzip", as both
    // names share a slot.
    auto take = [q](int& slot) {
      if (slot == kUnlisted) slot = q;
    };
    if (coding == "*") take(star);
    if (strings::EqualFold(coding, "identity")) take(identity);
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (Names(coding, offered[i])) take(quality[i]);
    }
  }

  // Runs parallel to offered, index for index; up to four codings need no allocation.
  boost::container::small_vector<int, 4> quality;
  int star = kUnlisted;
  int identity = kUnlisted;
};

libdeflate_compressor* FastCompressor() {
  // A libdeflate compressor must not be used by two threads at once, so each thread keeps its own,
  // reused by later calls and freed when the thread ends. Callers must not free it; it is null
  // when allocation failed.
  thread_local std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>
      compressor(libdeflate_alloc_compressor(kFastLevel), &libdeflate_free_compressor);
  return compressor.get();
}

bool IsHtml(std::string_view type) {
  // Comparing only the prefix lets parameters follow, as in "text/html; charset=utf-8".
  return type.size() >= 9 && strings::EqualFold(type.substr(0, 9), "text/html");
}

bool WorthGzip(const ResponseWriter& w, const Request& r, std::size_t min_bytes) {
  // A body that already has a Content-Encoding must not be coded twice. Parsing Accept-Encoding
  // comes last, after the cheaper checks.
  return BodyAllowed(w.Status()) && w.Body().size() > min_bytes &&
         !w.Header().Has("Content-Encoding") && IsHtml(w.Header().Get("Content-Type")) &&
         AcceptsGzip(r);
}

}  // namespace

bool AcceptsGzip(const Request& request) {
  return !request.Header().Has("Range") && ChooseCoding(request.Header(), kGzip).has_value();
}

std::optional<std::string> GzipFast(std::string_view body) {
  libdeflate_compressor* compressor = FastCompressor();
  if (compressor == nullptr) return std::nullopt;
  // The bound is libdeflate's worst case for this size, so compression cannot run out of room.
  std::string out(libdeflate_gzip_compress_bound(compressor, body.size()), '\0');
  std::size_t n =
      libdeflate_gzip_compress(compressor, body.data(), body.size(), out.data(), out.size());
  // Zero is libdeflate's failure result. An empty body ends here too, since even its gzip form has
  // a header.
  if (n == 0 || n >= body.size()) return std::nullopt;
  out.resize(n);
  return out;
}

namespace {

void Gzip(ResponseWriter& w) {
  std::optional<std::string> gzipped = GzipFast(w.Body());
  if (!gzipped) return;
  w.Header().Set("Content-Encoding", "gzip");
  w.ReplaceBody(std::move(*gzipped));
}

}  // namespace

std::optional<std::size_t> ChooseCoding(const Headers& request,
                                        std::span<const std::string_view> offered) {
  Ranking ranking(offered.size());
  bool asked = false;
  for (auto [name, value] : request) {
    if (!strings::EqualFold(name, "Accept-Encoding")) continue;
    asked = true;
    for (std::string_view element : strings::Split(value, ',')) ranking.Add(element, offered);
  }
  if (!asked) return std::nullopt;
  std::optional<std::size_t> best;
  int best_quality = 0;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // An explicit q=0 differs from kUnlisted, so in "gzip;q=0, *" the star does not bring gzip
    // back.
    int q = ranking.quality[i] != kUnlisted ? ranking.quality[i] : ranking.star;
    // Starting from 0 with a strict comparison keeps out refused and unlisted codings and leaves
    // ties to the earlier offer.
    if (q > best_quality) {
      best = i;
      best_quality = q;
    }
  }
  int identity = ranking.identity != kUnlisted ? ranking.identity : ranking.star;
  // "gzip;q=0.5, identity" compares 1000 with 500 and sends plain bytes; a lone "*" ties at 1000,
  // so the first offered coding is used.
  if (identity > best_quality) return std::nullopt;
  return best;
}

Middleware GzipHtml(std::size_t min_bytes) {
  return [min_bytes](Handler next) -> Handler {
    // The coroutine reads min_bytes from this closure after next resumes it, so the handler must
    // still exist then.
    return [min_bytes, next = std::move(next)](ResponseWriter& w,
                                               Request& r) -> boost::asio::awaitable<void> {
      co_await next(w, r);
      if (WorthGzip(w, r, min_bytes)) Gzip(w);
    };
  };
}

}  // namespace tavelin::http
