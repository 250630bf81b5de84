/*
 * Checks which coding is picked from a request's Accept-Encoding fields and when GzipHtml
 * compresses the answer of the handler it wraps. The choice is tested directly, as an index into a
 * list of offered codings. The compression is tested by serving one request through a wrapped
 * handler and looking at the headers and body that come out, with the original page as the
 * reference in both outcomes.
 */
#include "internal/platform/http/content_coding.h"

#include <gtest/gtest.h>

#include "tests/support/codings.h"
#include "tests/support/serve_once.h"

namespace tavelin::http {
namespace {

using support::NewRequest;
using support::Response;
using support::ServeOnce;

// The order is the server's preference and settles ties; ChooseCoding returns an index into this
// array.
constexpr std::string_view kOffered[] = {"br", "gzip"};

// The coding ChooseCoding picks of kOffered for these Accept-Encoding fields; "" for none.
std::string_view Chosen(std::initializer_list<std::string_view> fields) {
  Headers h;
  // Add keeps several fields apart, where Set would leave only the last.
  for (std::string_view field : fields) h.Add("Accept-Encoding", field);
  std::optional<std::size_t> chosen = ChooseCoding(h, kOffered);
  return chosen ? kOffered[*chosen] : "";
}

TEST(ChooseCoding, RanksByQualityPreferringTheServersOrderOnTies) {
  // A q of 0 refuses a coding, and "*" stands for those not listed, so "gzip;q=0, *" gives br. A
  // listed identity competes too: at q=1 it beats br at 0.5 and nothing is chosen, but at equal
  // quality br wins.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"gzip", "gzip"},
      {"br", "br"},
      {"gzip, deflate, br", "br"},
      {"gzip, deflate, br, zstd", "br"},
      {"BR", "br"},
      {"x-gzip", "gzip"},
      {"gzip, br;q=0.9", "gzip"},
      {"br;q=0.5, gzip;q=0.5", "br"},
      {" gzip ; q=0.001 ,br;q=0", "gzip"},
      {"br;q=0, gzip", "gzip"},
      {"br;q=0.0, gzip;q=0.000", ""},
      {"br;level=5;q=0.8, gzip;q=0.7", "br"},
      {"br;Q=0.4, gzip;q=0.7", "gzip"},
      {"*", "br"},
      {"*;q=0.5, gzip", "gzip"},
      {"*;q=0", ""},
      {"gzip;q=0, *", "br"},
      {"identity", ""},
      {"identity;q=1, br;q=0.5", ""},
      {"identity;q=0.5, br;q=0.5", "br"},
      {"identity;q=0, *;q=0", ""},
      {"deflate", ""},
      {"", ""},
      {",,", ""},
      // A malformed q counts as unlisted.
      {"gzip;q=1.5", ""},
      {"gzip;q=0.1234", ""},
      {"gzip;q=", ""},
      {"gzip;q", ""},
      {"br;q=x, gzip", "gzip"},
      {"gzip;q=1.", "gzip"},
      {"gzip;q=1.000", "gzip"},
      // The first listing of a coding counts.
      {"gzip;q=0, gzip", ""},
  };
  for (const auto& [accept, coding] : cases) {
    SCOPED_TRACE(accept);
    EXPECT_EQ(Chosen({accept}), coding);
  }
  EXPECT_EQ(Chosen({}), "") << "without Accept-Encoding";
  EXPECT_EQ(Chosen({"gzip", "br"}), "br") << "two fields are one list";
  EXPECT_EQ(Chosen({"gzip;q=0.5", "br;q=0.1"}), "gzip");
}

std::string Page(std::size_t size) {
  std::string page = "<!doctype html><p>";
  while (page.size() < size) page += "Fish & Chips ";
  // Cuts the last repetition so that the size is exact, which the cases of 1024 and 1025 bytes
  // depend on.
  page.resize(size);
  return page;
}

TEST(GzipHtml, CompressesLargeHtmlAnswersForRequestsThatAcceptGzip) {
  struct Case {
    std::string_view name;
    std::size_t size;
    std::string_view type, accept, range;
    int status;
    bool gzipped;
  };
  // The limit itself is not compressed: 1024 bytes stay plain and 1025 are coded. An error status
  // does not prevent compression. An empty accept or range means that the header is not sent.
  const Case cases[] = {
      {"large page", 1025, "text/html; charset=utf-8", "gzip, deflate, br", "", 200, true},
      {"large error page", 4000, "text/html; charset=utf-8", "gzip", "", 404, true},
      {"upper-case type", 4000, "TEXT/HTML", "gzip", "", 200, true},
      {"page of 1 KiB", 1024, "text/html; charset=utf-8", "gzip", "", 200, false},
      {"small page", 300, "text/html; charset=utf-8", "gzip", "", 200, false},
      {"not html", 4000, "text/plain; charset=utf-8", "gzip", "", 200, false},
      {"gzip refused", 4000, "text/html; charset=utf-8", "gzip;q=0, br", "", 200, false},
      {"no Accept-Encoding", 4000, "text/html; charset=utf-8", "", "", 200, false},
      {"with a Range", 4000, "text/html; charset=utf-8", "gzip", "bytes=0-9", 200, false},
      {"no body allowed", 4000, "text/html; charset=utf-8", "gzip", "", 304, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = Page(c.size);
    // The handler refers to page and c, so it must be served within the same turn of the loop.
    Handler handler = GzipHtml(1024)([&](ResponseWriter& w, Request&) {
      w.Header().Set("Content-Type", c.type);
      w.WriteHeader(c.status);
      w.Write(page);
      return Done();
    });
    Headers h;
    if (!c.accept.empty()) h.Set("Accept-Encoding", c.accept);
    if (!c.range.empty()) h.Set("Range", c.range);
    Request r = NewRequest("GET", "/de/", h);
    Response response = ServeOnce(handler, r);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header.Get("Content-Type"), c.type);
    if (c.gzipped) {
      EXPECT_EQ(response.header.Get("Content-Encoding"), "gzip");
      EXPECT_LT(response.body.size(), page.size());
      // Compares the unpacked page, because the compressed bytes depend on the compressor and its
      // settings.
      EXPECT_EQ(support::Gunzip(response.body), page);
    } else {
      EXPECT_FALSE(response.header.Has("Content-Encoding"));
      EXPECT_EQ(response.body, page);
    }
  }
}

TEST(GzipHtml, LeavesAnswersThatAreEncodedAlready) {
  const std::string page = Page(4000);
  Handler handler = GzipHtml(1024)([&](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/html");
    // The body is really plain text, so only this header can tell GzipHtml to keep out. Coding it
    // again would leave the client with a label that no longer fits the body.
    w.Header().Set("Content-Encoding", "br");
    w.Write(page);
    return Done();
  });
  Headers h;
  h.Set("Accept-Encoding", "gzip");
  Request r = NewRequest("GET", "/", h);
  Response response = ServeOnce(handler, r);
  EXPECT_EQ(response.header.Get("Content-Encoding"), "br");
  EXPECT_EQ(response.body, page);
}

}  // namespace
}  // namespace tavelin::http
