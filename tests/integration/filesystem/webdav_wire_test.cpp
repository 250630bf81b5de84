// The WebDAV store against a share of the test's own on 127.0.0.1 that answers as told: what goes
// over the wire, and answers no well-behaved share gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/curl/transport.h"
#include "tests/fixtures/hostile/hostile_share.h"

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;

using coro::RunToEnd;

using fixtures::HostileShare;
using fixtures::HttpAnswer;
using fixtures::SendAll;

// Without a length the header fits the body. A given length is announced in its place, which lets
// a test promise more bytes than it sends.
std::string answer(const std::string& status, const std::string& body,
                   std::optional<std::size_t> length = std::nullopt) {
  return HttpAnswer(status, body, length);
}

// The folder itself, marked as a collection, and two files, with no property but the resource
// type. Error positions expected further down are columns in this text, so a change of its length
// moves them.
const std::string kListing =
    R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)"
    R"(<d:response><d:href>/dav/P/</d:href><d:propstat><d:prop><d:resourcetype>)"
    R"(<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>)"
    R"(</d:propstat></d:response>)"
    R"(<d:response><d:href>/dav/P/a.md</d:href><d:propstat><d:prop><d:resourcetype/>)"
    R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
    R"(<d:response><d:href>/dav/P/b.md</d:href><d:propstat><d:prop><d:resourcetype/>)"
    R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
    R"(</d:multistatus>)";

TEST(WebdavWireTest, PropfindSendsItsHeadersAndBodyToTheEscapedURL) {
  HostileShare peer(HostileShare::Answering(answer("207 Multi-Status", kListing)));
  WebdavClient client(peer.URL(), "test", "pw");
  ASSERT_TRUE(RunToEnd(client.ReadDir("P")).ok());
  // The peer gives the same listing to every request. Stat succeeds on it although no entry has
  // the path asked for, which is enough here because only the request is examined.
  ASSERT_TRUE(RunToEnd(client.Stat("/a b/c\xc3\xa4.md")).ok());

  std::vector<std::string> requests = peer.Requests();
  // One request for each call: nothing is asked beforehand and nothing is repeated.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("PROPFIND /dav/P/ HTTP/1.1\r\n")) << requests[0];
  // The slashes stay as they are, while the space becomes %20 and the two UTF-8 bytes of the
  // umlaut become %C3%A4.
  EXPECT_TRUE(requests[1].starts_with("PROPFIND /dav/a%20b/c%C3%A4.md HTTP/1.1\r\n"))
      << requests[1];
  for (const char* header :
       {"\r\nContent-Type: application/xml;charset=UTF-8\r\n",
        "\r\nAccept: application/xml,text/xml\r\n", "\r\nAccept-Charset: utf-8\r\n"}) {
    EXPECT_NE(requests[0].find(header), std::string::npos) << header;
  }
  // Depth 1 asks for the folder and its direct children, Depth 0 for the resource alone. Apart
  // from the URL this is what separates a listing from a lookup.
  EXPECT_NE(requests[0].find("\r\nDepth: 1\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nDepth: 0\r\n"), std::string::npos);
  // Compared with the end of the request, so nothing may follow the body; the properties and their
  // order are fixed too.
  EXPECT_TRUE(requests[0].ends_with(
      R"(<d:propfind xmlns:d="DAV:"><d:prop><d:displayname/><d:resourcetype/>)"
      R"(<d:getcontentlength/><d:getcontenttype/><d:getetag/><d:getlastmodified/>)"
      R"(</d:prop></d:propfind>)"))
      << requests[0];
}

TEST(WebdavWireTest, ConnectSendsOptionsToTheBaseURL) {
  // An answer without a body is enough for Connect, which needs the status only.
  HostileShare peer(HostileShare::Answering(answer("204 No Content", "")));
  WebdavClient client(peer.URL(), "test", "pw");
  EXPECT_FALSE(RunToEnd(client.Connect()));
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The peer's URL has no slash at its end; the client adds the one seen after "/dav".
  EXPECT_TRUE(requests[0].starts_with("OPTIONS /dav/ HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nDepth: 0\r\n"), std::string::npos);
}

TEST(WebdavWireTest, ReadSendsAPlainGet) {
  HostileShare peer(HostileShare::Answering(answer("200 OK", "bytes")));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::string> got = RunToEnd(client.Read("/P/a b.jpg"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), "bytes");
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /dav/P/a%20b.jpg HTTP/1.1\r\n")) << requests[0];
  // The headers of a PROPFIND must not leak into a GET.
  EXPECT_EQ(requests[0].find("Depth"), std::string::npos);
}

// What the share sends decides nothing beyond the answer it stands for.
TEST(WebdavWireTest, BrokenAnswersAreFailuresNotResults) {
  const std::string cut = kListing.substr(0, kListing.size() / 2);
  struct Case {
    const char* name;
    std::string answer;
  };
  // The second case announces 2 to the power of 40 bytes, far over the 67108864 that a listing may
  // have. In every case the failure has to come from the transport, before any XML is taken for a
  // listing.
  const Case cases[] = {
      {"body shorter than its length", answer("207 Multi-Status", cut, kListing.size())},
      {"length over the bound", answer("207 Multi-Status", cut, std::size_t{1} << 40)},
      {"no answer", ""},
      {"garbage", "garbage\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HostileShare peer(HostileShare::Answering(c.answer));
    WebdavClient client(peer.URL(), "test", "pw");
    Result<std::vector<FileInfoPtr>> listing = RunToEnd(client.ReadDir("/P/"));
    ASSERT_FALSE(listing.ok()) << c.name;
    const auto* store = dynamic_cast<const StoreError*>(listing.error().Get());
    ASSERT_NE(store, nullptr) << c.name;
    // No complete answer arrived, so the error carries the caller's operation and not "PROPFIND",
    // which stands for an answer that did arrive.
    EXPECT_EQ(store->Op(), "ReadDir") << c.name;
    EXPECT_NE(dynamic_cast<const curl::TransferError*>(store->Cause().Get()), nullptr)
        << c.name << ": " << listing.error().Message();
  }
}

// Opens the given number of elements and closes none, so a reader without a depth limit would keep
// all of them open until the body ends.
std::string deeplyNested(std::size_t depth) {
  std::string body = R"(<d:multistatus xmlns:d="DAV:">)";
  for (std::size_t i = 0; i < depth; ++i) body += "<d:x>";
  return body;
}

// A complete 207 whose body is no multi-status fails the listing and the lookup, naming what the
// XML reader found and where: a result read from it would be a wrong one.
TEST(WebdavWireTest, A207ThatIsNotWellFormedXMLFails) {
  std::string cut = kListing;
  // Cuts in front of the third response. The length sent with it fits the shortened text, so the
  // transport sees a complete body and only the XML reader can notice that the end is missing.
  cut.resize(cut.find("<d:response><d:href>/dav/P/b.md"));
  std::string tagged = kListing;
  // Turns the path of b.md into the start of a tag, "</dav/P/b.md", within a document that is
  // otherwise whole.
  tagged.insert(tagged.find("/dav/P/b.md"), "<");
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // The columns follow from the texts. The cut listing is 374 characters long. The stray "<" sits
  // at 394, and the slash after "</dav" at 399 is the first character that cannot belong there.
  // The root element is 30 characters long and each nested tag 5, so the 257th open element begins
  // at 30 + 255 * 5 = 1305. The entity case stops at its first declaration, before anything is
  // expanded.
  const Case cases[] = {
      {"proxy error page", "<html><body><h1>502 Bad Gateway</h1><hr></body></html>",
       "XML: document element is not DAV:multistatus at line 1, column 0"},
      {"cut off within its length", cut, "XML: no element found at line 1, column 374"},
      {"stray tag", tagged, "XML: not well-formed (invalid token) at line 1, column 399"},
      {"entity declaration",
       R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;">]>)" +
           kListing.substr(kListing.find("<d:multistatus")),
       "XML: entity declaration at line 1, column 45"},
      {"nested without end", deeplyNested(100000),
       "XML: more than 256 nested elements at line 1, column 1305"},
  };
  for (const Case& c : cases) {
    HostileShare peer(HostileShare::Answering(answer("207 Multi-Status", c.body)));
    WebdavClient client(peer.URL(), "test", "pw");
    Result<std::vector<FileInfoPtr>> listing = RunToEnd(client.ReadDir("/P/"));
    ASSERT_FALSE(listing.ok()) << c.name;
    EXPECT_EQ(listing.error().Message(), "PROPFIND /P/: " + c.error) << c.name;
    EXPECT_NE(dynamic_cast<const StoreError*>(listing.error().Get()), nullptr) << c.name;
    // The lookup gets the same body and has to fail with the same text, so neither call may be
    // more lenient than the other.
    Result<FileInfoPtr> lookup = RunToEnd(client.Stat("/P/a.md"));
    ASSERT_FALSE(lookup.ok()) << c.name;
    EXPECT_EQ(lookup.error().Message(), "PROPFIND /P/a.md: " + c.error) << c.name;
  }
}

// A share that stops talking, or talks too slowly to finish, ends the exchange within the
// store's limits: the caller gets a failure it can answer with.
TEST(WebdavWireTest, AStalledOrDrippingShareFailsWithinTheLimits) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    HostileShare::Respond respond;
    curl::TransportOptions options;
    std::string error;
  };
  // Promises a million bytes, more than any case sends, so the exchange cannot end by being
  // complete.
  const std::string header = "HTTP/1.1 207 Multi-Status\r\nContent-Length: 1000000\r\n\r\n";
  // The limits are kept apart. The first two cases run into the 200 ms for the whole exchange. The
  // dripping one has 60 s for that, so what ends it is the speed rule: fewer than 1024 bytes a
  // second for one second.
  const Case cases[] = {
      // On a loaded machine the limit may come before the connection does.
      {"silent", HostileShare::Silent(), {.exchange_limit = 200ms}, ""},
      {"silent after the header",
       HostileShare::Dripping(header + "<", 0ms),
       {.exchange_limit = 200ms},
       "Operation timed out after"},
      {"dripping",
       HostileShare::Dripping(header + std::string(100000, ' '), 50ms),
       {.exchange_limit = 60s, .low_speed_bytes = 1024, .low_speed_time = 1s},
       "Operation too slow"},
  };
  for (const Case& c : cases) {
    HostileShare peer(c.respond);
    WebdavClient client(peer.URL(), "test", "pw", c.options);
    Result<std::vector<FileInfoPtr>> listing = RunToEnd(client.ReadDir("/P/"));
    ASSERT_FALSE(listing.ok()) << c.name;
    const auto* store = dynamic_cast<const StoreError*>(listing.error().Get());
    ASSERT_NE(store, nullptr) << c.name;
    EXPECT_NE(dynamic_cast<const curl::TransferError*>(store->Cause().Get()), nullptr) << c.name;
    // The expected texts are the beginnings of libcurl's own messages, and they show which of the
    // two limits ended the transfer.
    EXPECT_NE(listing.error().Message().find(c.error), std::string::npos)
        << c.name << ": " << listing.error().Message();
  }
}

// Exchanges holding every connection to a dripping share end at their limit, and so does one
// waiting for a connection (it may still get one in its last moment): the share is free for the
// next exchange.
TEST(WebdavWireTest, ExchangesHoldingEveryConnectionEndAndFreeThem) {
  using namespace std::chrono_literals;
  constexpr int kConnections = 2;
  std::atomic<int> answered{0};
  const HostileShare::Respond drip =
      HostileShare::Dripping("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n<", 50ms);
  const HostileShare::Respond sound = HostileShare::Answering(answer("207 Multi-Status", kListing));
  // The counter is raised after it is compared, so the requests numbered 0 and 1 get the drip and
  // every later one a sound listing.
  HostileShare peer([&](HostileShare& share, int fd, const std::string& request) {
    (answered++ < kConnections ? drip : sound)(share, fd, request);
  });
  WebdavClient client(peer.URL(), "test", "pw",
                      {.max_host_connections = kConnections, .exchange_limit = 500ms});
  asio::io_context io;
  std::vector<bool> done;
  // Runs one call more than there are connections: three calls for two, so the third has to wait
  // until one is free.
  for (int i = 0; i <= kConnections; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { done.push_back((co_await client.ReadDir("/P/")).ok()); },
        asio::detached);
  }
  // All three coroutines run on this thread, so done needs no lock. It is filled in the order the
  // calls end, which is why the check counts failures and does not look at positions.
  io.run();
  ASSERT_EQ(done.size(), kConnections + 1u);
  // The two dripped calls must fail; the third may fail while waiting or still get its listing.
  EXPECT_GE(std::count(done.begin(), done.end(), false), kConnections);
  // The peer now answers properly, so a failure here would mean that the ended exchanges still
  // hold their connections.
  Result<std::vector<FileInfoPtr>> after = RunToEnd(client.ReadDir("/P/"));
  EXPECT_TRUE(after.ok()) << after.error().Message();
}

TEST(WebdavWireTest, ALookupWithoutPropertiesIsAnError) {
  // The only propstat has status 403 and an empty prop, so the answer is well formed and complete
  // but describes nothing.
  const std::string body =
      R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/x</d:href><d:propstat>)"
      R"(<d:prop/><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat></d:response>)"
      R"(</d:multistatus>)";
  HostileShare peer(HostileShare::Answering(answer("207 Multi-Status", body)));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<FileInfoPtr> got = RunToEnd(client.Stat("/x"));
  ASSERT_FALSE(got.ok());
  const auto* store = dynamic_cast<const StoreError*>(got.error().Get());
  ASSERT_NE(store, nullptr);
  // The answer itself was accepted, so the error names the lookup, not the request "PROPFIND".
  EXPECT_EQ(store->Op(), "Stat");
  EXPECT_EQ(store->Path(), "/x");
}

TEST(WebdavWireTest, StatusesOtherThanTheExpectedOneAreStoreErrors) {
  HostileShare peer(HostileShare::Answering(answer("500 Internal Server Error", "oops")));
  WebdavClient client(peer.URL(), "test", "pw");
  EXPECT_TRUE(IsStoreStatus(RunToEnd(client.ReadDir("/P")).error(), 500));
  // The text shows the path as it was sent: ReadDir turns "/P" into "/P/", while Stat below keeps
  // "/P".
  EXPECT_EQ(RunToEnd(client.ReadDir("/P")).error().Message(), "PROPFIND /P/: 500");
  EXPECT_EQ(RunToEnd(client.Stat("/P")).error().Message(), "PROPFIND /P: 500");
  EXPECT_EQ(RunToEnd(client.Read("/P/a")).error().Message(), "ReadStream /P/a: 500");
  EXPECT_EQ(RunToEnd(client.Connect()).Message(), "Connect " + peer.URL() + "/: 500");
}

TEST(WebdavWireTest, AReadWhoseBodyBreaksOffGivesTheTransportErrorItself) {
  // Announces 1000 bytes and sends 9, so the status is good and the transfer breaks only in the
  // body.
  HostileShare peer(HostileShare::Answering(answer("200 OK", "only part", 1000)));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::string> got = RunToEnd(client.Read("/P/a"));
  ASSERT_FALSE(got.ok());
  // Once the 200 has arrived, a failure is passed on without a StoreError around it. A Read that
  // cannot even connect has one, with the op "ReadStream".
  EXPECT_EQ(dynamic_cast<const StoreError*>(got.error().Get()), nullptr) << got.error().Message();
  EXPECT_NE(dynamic_cast<const curl::TransferError*>(got.error().Get()), nullptr);
}

// A share that streams without end is cut off at the bound instead of filling memory.
TEST(WebdavWireTest, AnEndlessListingIsCutOffAtItsBound) {
  HostileShare peer([](HostileShare&, int fd, const std::string&) {
    // Chunked encoding announces no total, so the client can find the excess only by counting what
    // arrives.
    if (!SendAll(fd, "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    // A chunk's size is written in hex, so "10000" stands for the 65536 spaces that follow.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // 1024 chunks reach the bound of 67108864 bytes exactly and the next one passes it. The 2048
    // here are twice that, so the loop ends even with a client that never stops reading; normally
    // SendAll fails first, once the client has closed the connection.
    for (int i = 0; i < 2048 && SendAll(fd, chunk); ++i) {
    }
  });
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::vector<FileInfoPtr>> listing = RunToEnd(client.ReadDir("/P/"));
  ASSERT_FALSE(listing.ok());
  EXPECT_NE(listing.error().Message().find("larger than 67108864 bytes"), std::string::npos)
      << listing.error().Message();
}

}  // namespace
}  // namespace tavelin::filesystem
