// The WebDAV store against a peer on 127.0.0.1 that answers with fixed bytes: what goes over the
// wire, and answers no well-behaved share gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/curl/transport.h"

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;

template <typename T>
T run(asio::awaitable<T> operation) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*result);
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request: the header and as many body bytes as its Content-Length names.
std::string readRequest(int fd) {
  std::string request;
  char buffer[4096];
  std::size_t want = std::string::npos;
  while (request.size() < want) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = request.find("\r\n\r\n");
    if (want != std::string::npos || end == std::string::npos) continue;
    std::size_t length = 0;
    if (std::size_t at = request.find("Content-Length: "); at != std::string::npos && at < end) {
      length = std::stoul(request.substr(at + 16));
    }
    want = end + 4 + length;
  }
  return request;
}

// Answers each connection's first request by calling respond with the socket, then closes it.
class FixedPeer {
 public:
  explicit FixedPeer(std::function<void(int fd)> respond) : respond_(std::move(respond)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  static FixedPeer Answering(std::string answer) {
    return FixedPeer([answer](int fd) { sendAll(fd, answer); });
  }

  ~FixedPeer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav"; }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request = readRequest(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      respond_(fd);
      close(fd);
    }
  }

  std::function<void(int fd)> respond_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

std::string answer(const std::string& status, const std::string& body,
                   std::optional<std::size_t> length = std::nullopt) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nContent-Length: " +
         std::to_string(length.value_or(body.size())) + "\r\nConnection: close\r\n\r\n" + body;
}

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
  FixedPeer peer = FixedPeer::Answering(answer("207 Multi-Status", kListing));
  WebdavClient client(peer.URL(), "test", "pw");
  ASSERT_TRUE(run(client.ReadDir("P")).ok());
  ASSERT_TRUE(run(client.Stat("/a b/c\xc3\xa4.md")).ok());

  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("PROPFIND /dav/P/ HTTP/1.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("PROPFIND /dav/a%20b/c%C3%A4.md HTTP/1.1\r\n"))
      << requests[1];
  for (const char* header :
       {"\r\nContent-Type: application/xml;charset=UTF-8\r\n",
        "\r\nAccept: application/xml,text/xml\r\n", "\r\nAccept-Charset: utf-8\r\n"}) {
    EXPECT_NE(requests[0].find(header), std::string::npos) << header;
  }
  EXPECT_NE(requests[0].find("\r\nDepth: 1\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nDepth: 0\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with(
      R"(<d:propfind xmlns:d="DAV:"><d:prop><d:displayname/><d:resourcetype/>)"
      R"(<d:getcontentlength/><d:getcontenttype/><d:getetag/><d:getlastmodified/>)"
      R"(</d:prop></d:propfind>)"))
      << requests[0];
}

TEST(WebdavWireTest, ConnectSendsOptionsToTheBaseURL) {
  FixedPeer peer = FixedPeer::Answering(answer("204 No Content", ""));
  WebdavClient client(peer.URL(), "test", "pw");
  EXPECT_FALSE(run(client.Connect()));
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("OPTIONS /dav/ HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nDepth: 0\r\n"), std::string::npos);
}

TEST(WebdavWireTest, ReadSendsAPlainGet) {
  FixedPeer peer = FixedPeer::Answering(answer("200 OK", "bytes"));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::string> got = run(client.Read("/P/a b.jpg"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), "bytes");
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /dav/P/a%20b.jpg HTTP/1.1\r\n")) << requests[0];
  EXPECT_EQ(requests[0].find("Depth"), std::string::npos);
}

// What the share sends decides nothing beyond the answer it stands for.
TEST(WebdavWireTest, BrokenAnswersAreFailuresNotResults) {
  const std::string cut = kListing.substr(0, kListing.size() / 2);
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"body shorter than its length", answer("207 Multi-Status", cut, kListing.size())},
      {"length over the bound", answer("207 Multi-Status", cut, std::size_t{1} << 40)},
      {"no answer", ""},
      {"garbage", "garbage\r\n\r\n"},
  };
  for (const Case& c : cases) {
    FixedPeer peer = FixedPeer::Answering(c.answer);
    WebdavClient client(peer.URL(), "test", "pw");
    Result<std::vector<FileInfoPtr>> listing = run(client.ReadDir("/P/"));
    ASSERT_FALSE(listing.ok()) << c.name;
    const auto* store = dynamic_cast<const StoreError*>(listing.error().Get());
    ASSERT_NE(store, nullptr) << c.name;
    EXPECT_EQ(store->Op(), "ReadDir") << c.name;
    EXPECT_NE(dynamic_cast<const curl::TransferError*>(store->Cause().Get()), nullptr)
        << c.name << ": " << listing.error().Message();
  }
}

// Malformed XML in a complete answer ends the reading: what came before it stands.
TEST(WebdavWireTest, MalformedXMLInACompleteAnswerKeepsWhatWasRead) {
  std::string body = kListing;
  body.insert(body.find("/dav/P/b.md"), "<");
  FixedPeer peer = FixedPeer::Answering(answer("207 Multi-Status", body));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::vector<FileInfoPtr>> listing = run(client.ReadDir("/P/"));
  ASSERT_TRUE(listing.ok()) << listing.error().Message();
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(listing->front()->Name(), "a.md");
}

TEST(WebdavWireTest, ALookupWithoutPropertiesIsAnError) {
  const std::string body =
      R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/x</d:href><d:propstat>)"
      R"(<d:prop/><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat></d:response>)"
      R"(</d:multistatus>)";
  FixedPeer peer = FixedPeer::Answering(answer("207 Multi-Status", body));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<FileInfoPtr> got = run(client.Stat("/x"));
  ASSERT_FALSE(got.ok());
  const auto* store = dynamic_cast<const StoreError*>(got.error().Get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Op(), "Stat");
  EXPECT_EQ(store->Path(), "/x");
}

TEST(WebdavWireTest, StatusesOtherThanTheExpectedOneAreStoreErrors) {
  FixedPeer peer = FixedPeer::Answering(answer("500 Internal Server Error", "oops"));
  WebdavClient client(peer.URL(), "test", "pw");
  EXPECT_TRUE(IsStoreStatus(run(client.ReadDir("/P")).error(), 500));
  EXPECT_EQ(run(client.ReadDir("/P")).error().Message(), "PROPFIND /P/: 500");
  EXPECT_EQ(run(client.Stat("/P")).error().Message(), "PROPFIND /P: 500");
  EXPECT_EQ(run(client.Read("/P/a")).error().Message(), "ReadStream /P/a: 500");
  EXPECT_EQ(run(client.Connect()).Message(), "Connect " + peer.URL() + "/: 500");
}

TEST(WebdavWireTest, AReadWhoseBodyBreaksOffGivesTheTransportErrorItself) {
  FixedPeer peer = FixedPeer::Answering(answer("200 OK", "only part", 1000));
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::string> got = run(client.Read("/P/a"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(dynamic_cast<const StoreError*>(got.error().Get()), nullptr) << got.error().Message();
  EXPECT_NE(dynamic_cast<const curl::TransferError*>(got.error().Get()), nullptr);
}

// A share that streams without end is cut off at the bound instead of filling memory.
TEST(WebdavWireTest, AnEndlessListingIsCutOffAtItsBound) {
  FixedPeer peer([](int fd) {
    if (!sendAll(fd, "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (int i = 0; i < 2048 && sendAll(fd, chunk); ++i) {
    }
  });
  WebdavClient client(peer.URL(), "test", "pw");
  Result<std::vector<FileInfoPtr>> listing = run(client.ReadDir("/P/"));
  ASSERT_FALSE(listing.ok());
  EXPECT_NE(listing.error().Message().find("larger than 67108864 bytes"), std::string::npos)
      << listing.error().Message();
}

}  // namespace
}  // namespace tavelin::filesystem
