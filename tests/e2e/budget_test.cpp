#include <gtest/gtest.h>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

constexpr size_t kBudget = 256 << 10;

// A POST with a body of body bytes. One of a quarter of the budget fits whatever sizes its bytes
// arrive in (the buffer that receives them may grow to twice the largest receive); one of half
// the budget does not fit beside another half held elsewhere.
std::string Post(size_t body) {
  return RequestText("POST", "/robots.txt", "Content-Length: " + std::to_string(body) + "\r\n") +
         std::string(body, 'a');
}

class BufferBudget : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = StartServer({{"BUFFER_BUDGET", std::to_string(kBudget / 1024) + "KiB"}});
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << "the server did not start"; }
  static uint16_t port() { return server_->port; }

  // The refusal, whole, then the end of the connection.
  static void ExpectRefused(Connection& connection) {
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->Header("Retry-After"), "1");
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(response->Header("Date"));
    EXPECT_EQ(response->body, "503 Service Unavailable\n");
    EXPECT_EQ(connection.ReadUntilClosed(5s), "");
  }

  static void ExpectServed(std::string_view request) {
    auto response = Exchange(port(), request);
    ASSERT_TRUE(response) << "no answer on a new connection";
    EXPECT_EQ(response->status, 200);
  }

 private:
  static inline std::optional<RunningServer> server_;
};

TEST_F(BufferBudget, RequestThatWouldPassItIsRefusedAndOthersAreServed) {
  struct Case {
    std::string_view name;
    std::string request;
  };
  std::string chunks;
  for (int i = 0; i < 3; ++i) chunks += "20000\r\n" + std::string(0x20000, 'c') + "\r\n";
  const Case cases[] = {
      {"declared body", Post(kBudget + 1)},
      {"chunked body",
       RequestText("POST", "/robots.txt", "Transfer-Encoding: chunked\r\n") + chunks + "0\r\n\r\n"},
      {"header", RequestText("GET", "/robots.txt", "X-Big: " + std::string(kBudget, 'h') + "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(c.request));
    ExpectRefused(connection);
    ExpectServed(RequestText("GET", "/robots.txt"));
    ExpectServed(Post(kBudget / 4));
  }
}

TEST_F(BufferBudget, IsSharedByAllConnectionsAndGivenBackWhenARequestEnds) {
  // Half the budget, held by a header that was read whole (the interim answer says so) while
  // its body has yet to come. The long request line is held until it ends; fields that came
  // whole are taken from the buffer as they come.
  Connection holder(port());
  ASSERT_TRUE(holder.Connected());
  ASSERT_TRUE(holder.Send(RequestText("POST", "/robots.txt?" + std::string(100'000, 'h'),
                                      "Content-Length: 1\r\nExpect: 100-continue\r\n")));
  auto interim = holder.Read(/*head=*/true);
  ASSERT_TRUE(interim);
  ASSERT_EQ(interim->status, 100);

  // A body of the other half does not fit beside it; a request that holds nothing does.
  Connection refused(port());
  ASSERT_TRUE(refused.Send(Post(kBudget / 2)));
  ExpectRefused(refused);
  ExpectServed(RequestText("GET", "/robots.txt"));

  ASSERT_TRUE(holder.Send("a"));
  auto answer = holder.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Answered after the holder's buffer was let go, as every request that follows another is.
  ASSERT_TRUE(holder.Send(RequestText("GET", "/robots.txt")));
  ASSERT_TRUE(holder.Read());
  ExpectServed(Post(kBudget / 4));
}

TEST(BufferBudgetSetting, InvalidIsAnErrorThenTheDefault) {
  for (std::string value : {"lots", "0", "1MB", "-5", "99999999999999999999"}) {
    SCOPED_TRACE("BUFFER_BUDGET=" + value);
    auto server = StartServer({{"BUFFER_BUDGET", value}});
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->process->FindLine(
        LogLine("ERROR invalid setting name=BUFFER_BUDGET value=", ".+"), 0, 0ms));
    // The default takes a body that a budget of the value's digits would refuse.
    auto response = Exchange(server->port, Post(kBudget));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

}  // namespace
}  // namespace tavelin::e2e
