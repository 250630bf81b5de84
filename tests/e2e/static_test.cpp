/*
 * Checks the embedded static files as a client sees them: bytes, headers, content codings, ranges,
 * HEAD and error answers. One server from ServerSuite serves all tests, which only read from it.
 * Expected bytes come from the source directory or from a plain answer by the same server. Single
 * requests use a connection of their own, while two tests send several over one connection,
 * because a surplus or missing byte then shows up as damage to the next answer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/support/codings.h"
#include "tests/support/files.h"

namespace tavelin::e2e {
namespace {

// Compared as an exact string, so the order of the names counts; errors must carry it as well.
constexpr std::string_view kVary = "HX-Request,Accept-Language,Accept-Encoding";
// 86400 seconds are 24 * 60 * 60, one day.
constexpr std::string_view kDay = "public, max-age=86400";

// The name is relative to the static directory and has no leading slash, unlike a request target.
std::string SourceFile(std::string_view name) {
  return support::ReadFile(std::string(TAVELIN_STATIC_DIR) + "/" + std::string(name));
}

// port() reads the suite's server, so Get may be called only after SetUp has confirmed that it
// started.
class StaticFiles : public ServerSuite {
 protected:
  static std::optional<Response> Get(std::string_view target, std::string_view headers = "") {
    return Exchange(port(), RequestText("GET", target, headers));
  }
};

TEST_F(StaticFiles, ServesTheEmbeddedBytesWithTypeAndCacheHeaders) {
  struct Case {
    // The file is listed apart from the target because several targets lead to the same file, with
    // or without a language prefix.
    std::string_view method, target, file, type, cache_control;
  };
  const Case cases[] = {
      {"GET", "/css/input.css", "css/input.css", "text/css; charset=utf-8", kDay},
      {"GET", "/css/output.css", "css/output.css", "text/css; charset=utf-8", kDay},
      {"GET", "/favicon.png", "favicon.png", "image/png", kDay},
      {"GET", "/fonts/Outfit-Latin-Variable.woff2", "fonts/Outfit-Latin-Variable.woff2",
       "font/woff2", kDay},
      {"GET", "/fonts/Outfit-LatinExt-Variable.woff2", "fonts/Outfit-LatinExt-Variable.woff2",
       "font/woff2", kDay},
      {"GET", "/js/htmx.min.js", "js/htmx.min.js", "text/javascript; charset=utf-8", kDay},
      // The method is not looked at.
      {"POST", "/js/htmx.min.js", "js/htmx.min.js", "text/javascript; charset=utf-8", kDay},
      // Behind a language prefix the inner fallback serves the tree with the page lifetime.
      {"GET", "/de/css/output.css", "css/output.css", "text/css; charset=utf-8",
       "public, max-age=45"},
      {"GET", "/en/js/htmx.min.js", "js/htmx.min.js", "text/javascript; charset=utf-8",
       "public, max-age=45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto response = Exchange(port(), RequestText(c.method, c.target));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), c.type);
    EXPECT_EQ(response->Header("Cache-Control"), c.cache_control);
    EXPECT_EQ(response->Header("Vary"), kVary);
    EXPECT_EQ(response->Header("Accept-Ranges"), "bytes");
    // Checks the announced length against the bytes that arrived, independently of the source
    // file.
    EXPECT_EQ(response->Header("Content-Length"), std::to_string(response->body.size()));
    EXPECT_TRUE(response->body == SourceFile(c.file)) << "body differs from " << c.file;
  }
}

// The body of an answer in its Content-Encoding, decoded; nothing when it does not decode.
std::optional<std::string> Decoded(const Response& response) {
  // A missing header counts as no coding and gives the body as it is. An unknown coding gives
  // nothing, which never equals a body, so the comparison in the test fails.
  std::string coding = response.Header("Content-Encoding").value_or("");
  if (coding == "br") return support::Unbrotli(response.body);
  if (coding == "gzip") return support::Gunzip(response.body);
  return coding.empty() ? std::optional(response.body) : std::nullopt;
}

TEST_F(StaticFiles, TextFilesInTheCodingTheRequestAccepts) {
  struct Case {
    std::string_view target, accept, coding;
  };
  // At equal weight br wins over gzip. In "br;q=0.5, gzip" the gzip weight defaults to 1 and beats
  // 0.5, while q=0 rules a coding out. PNG and WOFF2 are compressed formats already and are
  // expected plain.
  const Case cases[] = {
      {"/css/output.css", "gzip, deflate, br", "br"},
      {"/css/output.css", "gzip", "gzip"},
      {"/css/output.css", "br;q=0.5, gzip", "gzip"},
      {"/css/output.css", "*", "br"},
      {"/css/output.css", "br;q=0, gzip;q=0", ""},
      {"/css/output.css", "identity", ""},
      {"/css/input.css", "br", "br"},
      {"/js/htmx.min.js", "gzip, br", "br"},
      {"/de/js/htmx.min.js", "gzip", "gzip"},
      // Its forms would be larger than the file.
      {"/robots.txt", "gzip, br", ""},
      {"/favicon.png", "gzip, br", ""},
      {"/fonts/Outfit-Latin-Variable.woff2", "gzip, br", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.accept));
    auto plain = Get(c.target);
    auto response = Get(c.target, "Accept-Encoding: " + std::string(c.accept) + "\r\n");
    ASSERT_TRUE(plain && response);
    EXPECT_EQ(response->status, 200);
    // An absent header is turned into "" so that it can be compared with the empty coding of the
    // plain cases.
    EXPECT_EQ(response->Header("Content-Encoding").value_or(""), c.coding);
    EXPECT_EQ(response->Header("Content-Type"), plain->Header("Content-Type"));
    EXPECT_EQ(response->Header("Cache-Control"), plain->Header("Cache-Control"));
    EXPECT_EQ(response->Header("Vary"), kVary);
    EXPECT_EQ(response->Header("Content-Length"), std::to_string(response->body.size()));
    EXPECT_TRUE(Decoded(*response) == plain->body) << "decoded body differs";
    if (!c.coding.empty()) {
      // A coded form is worth sending only if it is smaller than the file.
      EXPECT_LT(response->body.size(), plain->body.size());
    }
  }
}

TEST_F(StaticFiles, RangesAndHeadOfCodedFiles) {
  const std::string style = SourceFile("css/output.css");
  // A range switches coding off: the positions refer to the plain file, and 0-99 includes both
  // ends, so 100 bytes are due.
  auto ranged = Get("/css/output.css", "Accept-Encoding: br\r\nRange: bytes=0-99\r\n");
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->Header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(ranged->body, style.substr(0, 100));

  auto got = Get("/css/output.css", "Accept-Encoding: br\r\n");
  ASSERT_TRUE(got);
  // The answer announces a length but carries no body, hence the head flag for the reader.
  auto head = Exchange(port(), RequestText("HEAD", "/css/output.css", "Accept-Encoding: br\r\n"),
                       /*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // Equal counts, together with finding each GET header in the HEAD answer below, rule out extra
  // headers on either side.
  EXPECT_EQ(head->headers.size(), got->headers.size());
  for (const auto& [name, value] : got->headers) {
    // The clock may move on a second between the two requests.
    if (name != "Date") {
      EXPECT_EQ(head->Header(name), value) << name;
    }
  }
}

TEST_F(StaticFiles, RobotsTxtAllowsEverythingAndNamesTheHost) {
  auto response = Get("/robots.txt");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
  // The layout is fixed to the last newline, but the host may be any non-empty text, so the test
  // does not depend on its name.
  EXPECT_TRUE(std::regex_match(response->body,
                               std::regex("User-agent: \\*\nAllow: /\n\n# Host\nHost: https://"
                                          "[^\n]+\n")))
      << response->body;
}

TEST_F(StaticFiles, HeadSendsTheLengthButNoBody) {
  // Both requests must use this one connection; with a new one, stray bytes after the HEAD answer
  // would go unnoticed.
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/favicon.png")));
  auto head = connection.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(SourceFile("favicon.png").size()));
  // Any body bytes after the HEAD answer would garble the next response.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/robots.txt")));
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_TRUE(next->body.starts_with("User-agent: *\n"));
}

TEST_F(StaticFiles, SingleRangeGivesThoseBytes) {
  auto whole = Get("/robots.txt");
  ASSERT_TRUE(whole);
  // Both ends are included, so 0-12 means 13 bytes, exactly the length of "User-agent: *".
  auto response = Get("/robots.txt", "Range: bytes=0-12\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->body, "User-agent: *");
  // The number after the slash is the size of the whole file, not of the range.
  EXPECT_EQ(response->Header("Content-Range"), "bytes 0-12/" + std::to_string(whole->body.size()));
  EXPECT_EQ(response->Header("Cache-Control"), kDay);
}

TEST_F(StaticFiles, SeveralRangesGiveAMultipartAnswer) {
  auto whole = Get("/robots.txt");
  ASSERT_TRUE(whole);
  std::string size = std::to_string(whole->body.size());
  auto response = Get("/robots.txt", "Range: bytes=0-3,5-8\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  std::string type = response->Header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is the server's choice, so it is taken from the header and then looked for in the
  // body.
  std::string boundary = type.substr(prefix.size());
  const std::string& body = response->body;
  // The file begins with "User-agent", so 0-3 is "User", position 4 is the hyphen and 5-8 is
  // "agen".
  for (auto [range, bytes] : {std::pair{"0-3", "User"}, std::pair{"5-8", "agen"}}) {
    std::string part = "Content-Range: bytes " + std::string(range) + "/" + size + "\r\n";
    EXPECT_NE(body.find(part), std::string::npos) << body;
    // The blank line before the bytes and the delimiter right after them show that the part holds
    // exactly these bytes.
    EXPECT_NE(body.find("\r\n\r\n" + std::string(bytes) + "\r\n--" + boundary), std::string::npos)
        << body;
  }
  // The last delimiter differs from those between the parts by its two trailing hyphens.
  EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--\r\n")) << body;
  EXPECT_EQ(response->Header("Content-Length"), std::to_string(body.size()));
}

// Receives with a tiny window, a little at a time, until count answers are whole: the server
// must resume its short writes (header, then file bytes from their offset) exactly.
std::vector<std::string> SlowlyReadBodies(uint16_t port, std::string_view requests, size_t count) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because the buffer size influences the window offered while the connection
  // is set up.
  int window = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  // A server that stalls makes recv fail after 5 seconds; the loop then ends and the caller sees
  // fewer bodies than it asked for.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::string> bodies;
  // All requests go out in one piece before anything is read, so the answers queue up behind each
  // other. A partial send counts as failure, and MSG_NOSIGNAL turns a closed connection into an
  // error instead of a SIGPIPE.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) != ssize_t(requests.size())) {
    close(fd);
    return bodies;
  }
  // Holds the bytes not yet assigned to an answer, so an answer's header always starts at position
  // 0.
  std::string received;
  char piece[1024];
  while (bodies.size() < count) {
    size_t end = received.find("\r\n\r\n");
    size_t length_at = received.find("Content-Length: ");
    // npos is the largest size_t, so a missing Content-Length also fails this comparison, as does
    // one found beyond this header.
    if (end != std::string::npos && length_at < end) {
      // 16 is the length of "Content-Length: "; stoul stops at the carriage return.
      size_t length = std::stoul(received.substr(length_at + 16));
      // The 4 is the blank line "\r\n\r\n". With end at 200 and a length of 50, the answer is
      // whole at 254 bytes.
      if (received.size() >= end + 4 + length) {
        bodies.push_back(received.substr(end + 4, length));
        received.erase(0, end + 4 + length);
        // Looks for another whole answer in the buffer before receiving again; otherwise recv
        // could wait for bytes that have already arrived.
        continue;
      }
    }
    // At most 1024 bytes are taken per millisecond, which lets unsent data pile up on the server's
    // side.
    std::this_thread::sleep_for(1ms);
    ssize_t n = recv(fd, piece, sizeof piece, 0);
    if (n <= 0) break;
    received.append(piece, size_t(n));
  }
  close(fd);
  return bodies;
}

TEST_F(StaticFiles, LargeBodiesReachASlowReaderWhole) {
  const std::string script = SourceFile("js/htmx.min.js");
  ASSERT_GT(script.size(), 40'000u);
  // The range sits between two whole files, so a wrong offset or length in it would also spoil the
  // font that follows.
  std::string requests = RequestText("GET", "/js/htmx.min.js") +
                         RequestText("GET", "/js/htmx.min.js", "Range: bytes=1000-40999\r\n") +
                         RequestText("GET", "/fonts/Outfit-Latin-Variable.woff2");
  auto bodies = SlowlyReadBodies(port(), requests, 3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(bodies[0] == script);
  // From 1000 to 40999 with both ends included is 40999 - 1000 + 1 = 40000 bytes.
  EXPECT_TRUE(bodies[1] == script.substr(1000, 40'000));
  EXPECT_TRUE(bodies[2] == SourceFile("fonts/Outfit-Latin-Variable.woff2"));
}

TEST_F(StaticFiles, ErrorAnswersDropCacheControlButKeepVary) {
  struct Case {
    std::string_view target, range;
    int status;
    // Nothing means that the body is not compared, as for the 416 answer.
    std::optional<std::string_view> body;
  };
  const Case cases[] = {
      {"/robots.txt", "Range: bytes=100000-\r\n", 416, std::nullopt},
      {"/de/js/missing.js", "", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = Get(c.target, c.range);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.body) {
      EXPECT_EQ(response->body, *c.body);
    }
    // With the file's lifetime attached, a client could go on using a cached error after the cause
    // is gone.
    EXPECT_EQ(response->Header("Cache-Control"), std::nullopt);
    EXPECT_EQ(response->Header("Vary"), kVary);
    EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace tavelin::e2e
