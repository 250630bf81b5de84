/*
 * Serves an in-memory tree of files through the FileServer handler and checks status, headers and
 * body for whole files, coded forms, byte ranges, errors, redirects and folder listings. Most
 * tests share a fixture that holds the tree and its handler and sends one request per call; the
 * test of coded forms builds its own tree. The range cases are tied to the exact lengths of the
 * sample files, so changing a sample changes the expected offsets and totals.
 */
#include "internal/platform/http/file_server.h"

#include <gtest/gtest.h>

#include "tests/support/serve_once.h"

namespace tavelin::http {
namespace {

using support::NewRequest;
using support::Response;
using support::ServeOnce;

// Has 23 bytes: "User-agent: *" at 0 to 12, a newline at 13, "Allow: /" at 14 to 21 and a newline
// at 22. The range tests count on these offsets.
constexpr std::string_view kRobots = "User-agent: *\nAllow: /\n";
constexpr std::string_view kStyle = "body{}";
constexpr std::string_view kOdd = "\x01\x02binary";
// Long enough for 101 one-byte ranges, the last of which is 200-200.
const std::string kLarge(256, 'x');

// "bytes=" and count ranges of one byte each, every other byte from 0.
std::string OneByteRanges(int count) {
  std::string header = "bytes=";
  // The gap of one byte keeps the ranges from overlapping or touching: a count of 3 gives
  // "bytes=0-0,2-2,4-4".
  for (int i = 0; i < count; ++i) {
    header += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  }
  return header;
}

class FileServerTest : public ::testing::Test {
 protected:
  Response Serve(std::string method, std::string_view target, Headers header = {}) {
    Request r = NewRequest(std::move(method), target, std::move(header));
    return ServeOnce(handler_, r);
  }
  Response Ranged(std::string_view range, std::string_view target = "/robots.txt") {
    Headers h;
    h.Set("Range", range);
    return Serve("GET", target, h);
  }

  // Must be declared before handler_, which is initialised from it.
  std::shared_ptr<FileTree> tree_ = std::make_shared<FileTree>(
      std::vector<std::pair<std::string, std::string_view>>{{"robots.txt", kRobots},
                                                            {"css/output.css", kStyle},
                                                            {"blob.unknownext", kOdd},
                                                            {"large.txt", kLarge},
                                                            {"empty.txt", ""}});
  Handler handler_ = FileServer(tree_);
};

TEST_F(FileServerTest, ServesFilesWithTypeLengthAndRangesWhateverTheMethod) {
  // HEAD and POST are answered like GET, body included.
  for (std::string method : {"GET", "HEAD", "POST"}) {
    Response r = Serve(method, "/css/output.css");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kStyle);
    EXPECT_EQ(r.header.Get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(r.header.Get("Accept-Ranges"), "bytes");
    EXPECT_FALSE(r.header.Has("Last-Modified"));
    EXPECT_FALSE(r.header.Has("Etag"));
  }
  EXPECT_EQ(Serve("GET", "/blob.unknownext").header.Get("Content-Type"),
            "application/octet-stream");
}

// A file held in two codings; the forms are stand-ins, the file server never looks inside them.
TEST(FileServerCodings, WholeFilesInTheAcceptedCodingRangesAndTheRestAsTheyAre) {
  const std::string style = "body{margin:0}" + std::string(100, ' ');
  auto tree = std::make_shared<FileTree>(std::vector<FileTree::File>{
      {"css/output.css", style, {{"br", "br form"}, {"gzip", "gzip form"}}},
      // A form no smaller than the file is not worth sending.
      {"robots.txt", "tiny", {{"br", "tiny"}, {"gzip", "gzip of tiny"}}}});
  Handler handler = FileServer(tree);
  struct Case {
    std::string_view method, target, accept, range;
    std::string_view coding, body;
    int status;
  };
  // A Range switches the coded forms off: with br accepted, "bytes=0-3" still gives the plain
  // "body". The file has 114 bytes, so a range from 900 misses it and gets 416.
  const Case cases[] = {
      {"GET", "/css/output.css", "gzip, deflate, br", "", "br", "br form", 200},
      {"HEAD", "/css/output.css", "gzip, deflate, br", "", "br", "br form", 200},
      {"GET", "/css/output.css", "gzip", "", "gzip", "gzip form", 200},
      {"GET", "/css/output.css", "br;q=0, gzip;q=0", "", "", style, 200},
      {"GET", "/css/output.css", "", "", "", style, 200},
      {"GET", "/css/output.css", "br", "bytes=0-3", "", "body", 206},
      {"GET", "/css/output.css", "br", "bytes=900-", "", "invalid range: failed to overlap\n", 416},
      {"GET", "/robots.txt", "br, gzip", "", "", "tiny", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.accept) + " " + std::string(c.range));
    Headers h;
    if (!c.accept.empty()) h.Set("Accept-Encoding", c.accept);
    if (!c.range.empty()) h.Set("Range", c.range);
    Request r = NewRequest(std::string(c.method), c.target, h);
    Response response = ServeOnce(handler, r);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.header.Get("Content-Encoding"), c.coding);
    // Get returns an empty text for a missing header, so only Has shows that no empty
    // Content-Encoding was sent.
    EXPECT_EQ(response.header.Has("Content-Encoding"), !c.coding.empty());
    // A 416 carries the type of its own message instead of the file's, so type and Accept-Ranges
    // are compared for whole files only.
    if (c.status == 200) {
      EXPECT_EQ(response.header.Get("Content-Type"), c.target == "/robots.txt"
                                                         ? "text/plain; charset=utf-8"
                                                         : "text/css; charset=utf-8");
      // Ranges are of the bytes as they are, never of a coded form.
      EXPECT_EQ(response.header.Has("Accept-Ranges"), c.coding.empty());
    }
  }
}

TEST_F(FileServerTest, SingleRanges) {
  // An end past the file is cut to the last byte, 22, and a suffix longer than the file starts at
  // 0. Ranges that miss the file are dropped while another one fits: "bytes=50-60, 0-0" leaves one
  // range, answered without multipart. "-0" asks for no bytes and counts as a miss.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"bytes=0-12", "User-agent: *", "bytes 0-12/23"},
      {"bytes=14-", "Allow: /\n", "bytes 14-22/23"},
      {"bytes=-2", "/\n", "bytes 21-22/23"},
      {"bytes=20-1000", " /\n", "bytes 20-22/23"},
      {"bytes=-100", kRobots, "bytes 0-22/23"},
      {"bytes=50-60, 0-0", "U", "bytes 0-0/23"},
      {"bytes=-0, 0-0", "U", "bytes 0-0/23"},
  };
  for (const auto& [range, body, content_range] : cases) {
    Response r = Ranged(range);
    EXPECT_EQ(r.status, 206) << range;
    EXPECT_EQ(r.body, body) << range;
    EXPECT_EQ(r.header.Get("Content-Range"), content_range) << range;
  }
}

TEST_F(FileServerTest, SingleRangeIsASliceOfTheFilesOwnBytes) {
  Headers h;
  h.Set("Range", "bytes=14-18");
  Request r = NewRequest("GET", "/robots.txt", h);
  // The writer is kept here because the check needs the address of the body, not just its content.
  ResponseWriter w;
  ServeOnce(handler_, r, w);
  ASSERT_EQ(w.Status(), 206);
  // Equal addresses prove that the body points into the file's bytes, so those must live as long
  // as the body is used.
  EXPECT_EQ(w.Body().data(), kRobots.data() + 14) << "copied instead of sliced";
  EXPECT_EQ(w.Body().size(), 5u);
}

TEST_F(FileServerTest, RangesThatWouldOutgrowTheFileGetTheWholeFile) {
  // Overlap is enough to get the whole file: "0-5,3-8" asks for only 12 of 23 bytes. Sharing byte
  // 5 counts as overlap, while "0-5,6-8" merely touch and are served, in either order. At most 100
  // ranges are served, and empty entries between commas do not count towards that. An empty file
  // is sent whole instead of being answered with 416.
  const std::tuple<std::string, std::string_view, int> cases[] = {
      {"bytes=0-22,0-22", "/robots.txt", 200},
      {"bytes=0-5,3-8", "/robots.txt", 200},
      {"bytes=0-5,5-8", "/robots.txt", 200},
      {"bytes=10-12,0-3,2-2", "/robots.txt", 200},
      {"bytes=-3,20-", "/robots.txt", 200},
      {"bytes=0-5,6-8", "/robots.txt", 206},
      {"bytes=6-8,0-5", "/robots.txt", 206},
      {OneByteRanges(100), "/large.txt", 206},
      {OneByteRanges(101), "/large.txt", 200},
      {"bytes=0-0," + std::string(200, ','), "/large.txt", 206},
      {"bytes=-5", "/empty.txt", 200},
      {"bytes=0-", "/empty.txt", 200},
  };
  for (const auto& [range, target, status] : cases) {
    Response r = Ranged(range, target);
    EXPECT_EQ(r.status, status) << range.substr(0, 40);
    if (status == 200) {
      EXPECT_EQ(r.body, target == "/large.txt"   ? kLarge
                        : target == "/empty.txt" ? ""
                                                 : kRobots)
          << range;
      // A Content-Range on a 200 would make the whole file look like a part.
      EXPECT_FALSE(r.header.Has("Content-Range")) << range;
    }
  }
}

TEST_F(FileServerTest, RangesThatCannotBeServedAsAsked) {
  Headers h;
  h.Set("Range", "bytes=0-3");
  h.Set("If-Range", "\"x\"");
  Response conditional = Serve("GET", "/robots.txt", h);
  EXPECT_EQ(conditional.status, 200) << "without validators If-Range never matches";
  EXPECT_EQ(conditional.body, kRobots);
  EXPECT_EQ(Ranged("bytes=0-22,0-22").status, 200) << "more bytes than the file: whole file";
  // A list without a single range is treated as if no Range had been sent.
  EXPECT_EQ(Ranged("bytes=,").status, 200);

  const std::tuple<std::string_view, std::string_view, std::string_view> refused[] = {
      {"bytes=50-", "invalid range: failed to overlap\n", "bytes */23"},
      {"bytes=-0", "invalid range: failed to overlap\n", "bytes */23"},
      {"bytes=-0, 23-", "invalid range: failed to overlap\n", "bytes */23"},
      {"items=0-1", "invalid range\n", ""},
      {"bytes=5-1", "invalid range\n", ""},
      {"bytes=x-1", "invalid range\n", ""},
      {"bytes=--1", "invalid range\n", ""},
      {"bytes=1", "invalid range\n", ""},
  };
  for (const auto& [range, body, content_range] : refused) {
    Response r = Ranged(range);
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_EQ(r.body, body) << range;
    EXPECT_EQ(r.header.Get("Content-Range"), content_range) << range;
    EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(FileServerTest, MultipleRangesMakeAMultipartBody) {
  Response r = Ranged("bytes=0-3,14-18");
  ASSERT_EQ(r.status, 206);
  std::string_view type = r.header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is taken from the answer because the test cannot know it beforehand. The
  // assertion above guarantees the "=" searched for here.
  std::string boundary(type.substr(type.find('=') + 1));
  // Each part repeats the file's type and names its own range. The line break before a delimiter
  // belongs to the delimiter, not to the part, and the closing one ends in two more dashes.
  EXPECT_EQ(r.body, "--" + boundary +
                        "\r\nContent-Range: bytes 0-3/23\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\nUser\r\n--" +
                        boundary +
                        "\r\nContent-Range: bytes 14-18/23\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\nAllow\r\n--" +
                        boundary + "--\r\n");
}

TEST_F(FileServerTest, ErrorsDropCachingHeadersSetBefore) {
  // The last target goes below a file as if it were a folder and is simply not found.
  for (std::string_view target : {"/missing.js", "/css/missing.css", "/robots.txt/x"}) {
    Request r = NewRequest("GET", target);
    Response answer = ServeOnce(
        [this](ResponseWriter& w, Request& r) {
          // Plays a wrapper that sets headers before it is known whether the file exists. If
          // Cache-Control stayed, the 404 could be cached for 45 seconds.
          w.Header().Set("Cache-Control", "public, max-age=45");
          w.Header().Set("Vary", "Accept-Language");
          w.Header().Set("Last-Modified", "x");
          return handler_(w, r);
        },
        r);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, "404 page not found\n");
    EXPECT_FALSE(answer.header.Has("Cache-Control"));
    EXPECT_FALSE(answer.header.Has("Last-Modified"));
    // Vary is kept, since it says what the answer depends on and not how long it may be stored.
    EXPECT_EQ(answer.header.Get("Vary"), "Accept-Language");
    EXPECT_EQ(answer.header.Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(FileServerTest, FinalSlashDroppedByARewriteStillListsTheFolder) {
  // With the flag set, a path is treated as if it still ended in a slash: "/css" is listed at once
  // instead of being redirected, and "/robots.txt" is sent to "../robots.txt" just as
  // "/robots.txt/" would be.
  const std::tuple<std::string_view, bool, int, std::string_view> cases[] = {
      {"/css", true, 200, ""},
      {"/css", false, 301, "css/"},
      {"/robots.txt", true, 301, "../robots.txt"},
      {"/robots.txt", false, 200, ""},
  };
  for (const auto& [target, dropped, status, location] : cases) {
    Request r = NewRequest("GET", target);
    // Set by hand, as no rewrite runs in this test.
    r.URL().dropped_final_slash = dropped;
    Response answer = ServeOnce(handler_, r);
    EXPECT_EQ(answer.status, status) << target << " " << dropped;
    EXPECT_EQ(answer.header.Get("Location"), location) << target << " " << dropped;
  }
}

TEST_F(FileServerTest, DirectoriesRedirectOrList) {
  Response bare = Serve("GET", "/css?v=1");
  EXPECT_EQ(bare.status, 301);
  // The target is relative to the request: seen from "/css", "css/" leads to "/css/". The query is
  // carried over.
  EXPECT_EQ(bare.header.Get("Location"), "css/?v=1");
  Response file_with_slash = Serve("GET", "/robots.txt/");
  EXPECT_EQ(file_with_slash.status, 301);
  // Seen from "/robots.txt/", one step up leads back to "/robots.txt".
  EXPECT_EQ(file_with_slash.header.Get("Location"), "../robots.txt");
  Response listing = Serve("GET", "/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.header.Get("Content-Type"), "text/html; charset=utf-8");
  // Folders are linked with their final slash, so following the link needs no redirect.
  EXPECT_NE(listing.body.find("<a href=\"css/\">css/</a>"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("<a href=\"robots.txt\">robots.txt</a>"), std::string::npos);
}

}  // namespace
}  // namespace tavelin::http
