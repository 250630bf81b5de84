/*
 * Speaks raw HTTP/1.x to the running server and checks how it frames requests, when it keeps or
 * closes a connection and where its size limits lie. Most tests drive one Connection by hand,
 * sending bytes and reading answers in order, so that leftover or missing bytes show up in the
 * next read. Targets with different content types tell which request an answer belongs to. After a
 * refusal, a fresh connection checks that the server is still serving.
 */
#include <gtest/gtest.h>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

// 1,048,576 bytes, for the whole header and for the body separately.
constexpr size_t kLimit = 1 << 20;  // header and body limit
// 65,536 bytes for a single header field, so a header within kLimit can still be refused for one
// long field.
constexpr size_t kFieldLimit = 64 * 1024;

class Connections : public ServerSuite {
 protected:
  // The server still answers on a new connection.
  static void ExpectServing() {
    auto response = Exchange(port(), RequestText("GET", "/robots.txt"));
    ASSERT_TRUE(response) << "no answer on a new connection";
    EXPECT_EQ(response->status, 200);
  }
};

TEST_F(Connections, KeepAliveAnswersRequestsInOrder) {
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  for (auto [target, type] : {std::pair{"/robots.txt", "text/plain; charset=utf-8"},
                              std::pair{"/css/input.css", "text/css; charset=utf-8"},
                              std::pair{"/favicon.png", "image/png"}}) {
    SCOPED_TRACE(target);
    // Each answer is read before the next request goes out, unlike in the pipelined test.
    ASSERT_TRUE(connection.Send(RequestText("GET", target)));
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), type);
  }
}

TEST_F(Connections, PipelinedRequestsAreAllAnswered) {
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  // All three requests go out in one send, before any answer is read.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/robots.txt") +
                              RequestText("HEAD", "/favicon.png") +
                              RequestText("GET", "/css/input.css")));
  for (auto [type, head] :
       {std::pair{"text/plain; charset=utf-8", false}, std::pair{"image/png", true},
        std::pair{"text/css; charset=utf-8", false}}) {
    SCOPED_TRACE(type);
    // The answer to HEAD has headers that describe a body but none follows. The reader has to be
    // told, or it would take the next answer for that body.
    auto response = connection.Read(head);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), type);
  }
}

TEST_F(Connections, ConnectionHeaderDecidesWhetherItStaysOpen) {
  struct Case {
    std::string_view name, request;
    // Empty means that the header must be absent, not merely have another value.
    std::optional<std::string> connection;  // the answer's "Connection" header
    bool stays_open;
  };
  const Case cases[] = {
      {"1.1", "GET /robots.txt HTTP/1.1\r\nHost: e2e\r\n\r\n", std::nullopt, true},
      {"1.1 close", "GET /robots.txt HTTP/1.1\r\nHost: e2e\r\nConnection: close\r\n\r\n", "close",
       false},
      {"1.0", "GET /robots.txt HTTP/1.0\r\n\r\n", "close", false},
      {"1.0 keep-alive", "GET /robots.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(c.request));
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Connection"), c.connection);
    if (c.stays_open) {
      // The same request again, since only a second answer proves that the connection was kept.
      ASSERT_TRUE(connection.Send(c.request));
      EXPECT_TRUE(connection.Read()) << "no second answer";
    } else {
      // Empty means that the server closed within 5 s and sent nothing after the answer.
      EXPECT_EQ(connection.ReadUntilClosed(5s), "");
    }
  }
}

TEST_F(Connections, BadRequestsGetTheirStatusWithADateThenTheConnectionCloses) {
  struct Case {
    std::string_view name;
    std::string request;
    int status;
  };
  // A request smuggled behind a refused one must never be answered.
  const std::string smuggled = RequestText("GET", "/css/input.css");
  auto chunked_body = [&](std::string_view framing) {
    // An empty chunked body with a complete request behind it. If the server refused the framing
    // but read on, the second request would be answered and ReadUntilClosed would not return an
    // empty string.
    return RequestText("POST", "/robots.txt", framing) + "0\r\n\r\n" + smuggled;
  };
  // The long field is 7 + 65,536 + 2 = 65,545 bytes with its name and line end, just over
  // kFieldLimit. The declared body of 1,048,577 bytes is not sent at all: the 413 has to come from
  // Content-Length alone, as a server waiting for the body would not answer.
  const Case cases[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", 400},
      {"no Host in HTTP/1.1", "GET /robots.txt HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET /robots.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"OPTIONS * without Host", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
      {"asterisk target for GET", "GET * HTTP/1.1\r\nHost: e2e\r\n\r\n", 400},
      {"bad percent escape", RequestText("GET", "/%zz"), 400},
      {"relative target", RequestText("GET", "robots.txt"), 400},
      {"unknown transfer coding", chunked_body("Transfer-Encoding: xchunked\r\n"), 400},
      {"chunked not last", chunked_body("Transfer-Encoding: chunked, gzip\r\n"), 400},
      {"identity coding", chunked_body("Transfer-Encoding: identity\r\n"), 400},
      {"chunked twice",
       chunked_body("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"coding and length", chunked_body("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
       400},
      {"length and coding", chunked_body("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
       400},
      {"header over the limit",
       RequestText("GET", "/robots.txt", "X-Big: " + std::string(kLimit, 'a') + "\r\n"), 431},
      {"field over the limit",
       RequestText("GET", "/robots.txt", "X-Big: " + std::string(kFieldLimit, 'a') + "\r\n"), 431},
      {"declared body over the limit",
       RequestText("POST", "/robots.txt", "Content-Length: " + std::to_string(kLimit + 1) + "\r\n"),
       413},
      // 100001 is kLimit + 1 in hexadecimal; the chunk size alone already says too much.
      {"chunked body over the limit",
       RequestText("POST", "/robots.txt", "Transfer-Encoding: chunked\r\n") + "100001\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, because every refusal closes the one it came on.
    Connection connection(port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(c.request));
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(response->Header("Date"));
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_EQ(connection.ReadUntilClosed(5s), "");
    // A refusal may end only its own connection, not the service for others.
    ExpectServing();
  }
}

TEST_F(Connections, LargeHeaderWithinTheLimitsIsAccepted) {
  // 7 + 65,520 + 2 = 65,529 bytes, 7 under the field limit.
  const std::string field = "X-Big: " + std::string(kFieldLimit - 16, 'a') + "\r\n";
  // Fifteen fields make 982,935 bytes, which leaves room for the request line and the other fields
  // below kLimit. One field tests the limit per field, fifteen the one for the whole header.
  for (size_t fields : {1, 15}) {
    SCOPED_TRACE(fields);
    std::string header;
    for (size_t i = 0; i < fields; ++i) header += field;
    auto response = Exchange(port(), RequestText("GET", "/robots.txt", header));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

TEST_F(Connections, OptionsForTheWholeServerIsAnsweredWithoutRouting) {
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Send("OPTIONS * HTTP/1.1\r\nHost: e2e\r\n\r\n"));
  auto response = connection.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_TRUE(response->Header("Date"));
  // A second request shows that the empty answer was framed properly and left the connection open.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/robots.txt")));
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(Connections, ClientThatExpectsContinueGetsItBeforeSendingTheBody) {
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Send(
      RequestText("POST", "/robots.txt", "Content-Length: 5\r\nExpect: 100-continue\r\n")));
  // An interim answer has no body, so it is read like one to HEAD. Reading it before "hello" is
  // sent shows that the server did not wait for the body first.
  auto interim = connection.Read(/*head=*/true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  EXPECT_TRUE(interim->Header("Date"));
  // Exactly the 5 bytes that Content-Length announced.
  ASSERT_TRUE(connection.Send("hello"));
  auto response = connection.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
}

// The accepting side of the boundary: one byte more is refused with 413 in the table of bad
// requests.
TEST_F(Connections, BodyOfExactlyTheLimitIsAccepted) {
  Connection connection(port());
  ASSERT_TRUE(connection.Connected());
  std::string headers = "Content-Length: " + std::to_string(kLimit) + "\r\n";
  ASSERT_TRUE(
      connection.Send(RequestText("POST", "/robots.txt", headers) + std::string(kLimit, 'a')));
  auto response = connection.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The body was consumed exactly: the next request on the connection is read cleanly.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/css/input.css")));
  // The stylesheet's type tells this answer from that of the POST; body bytes left unread would
  // have been parsed as the start of this request.
  auto next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Header("Content-Type"), "text/css; charset=utf-8");
}

}  // namespace
}  // namespace tavelin::e2e
