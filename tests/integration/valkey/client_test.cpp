/*
 * Drives the Valkey client against a server the fixture starts, and against a bare socket peer
 * that answers with broken, endless or no replies. Test bodies are plain blocking code: a loop on
 * a second thread runs each command while the test waits for its outcome. A Result is good when
 * ok() holds, but an Error converts to true on failure, so ASSERT_FALSE around a set means that
 * the value was stored. Lifetimes and key existence are asked of the server through Cli, past the
 * client under test.
 */
#include "internal/platform/valkey/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "internal/platform/memory/budget.h"
#include "tests/fixtures/valkey/valkey_server.h"

namespace tavelin::valkey {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An event loop on a thread of its own, as the server's I/O threads are.
class Loop {
 public:
  // The guard counts as outstanding work, so run() does not return while the loop is idle between
  // commands. The thread uses io_ at once, which is why thread_ is declared after io_ and guard_.
  Loop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  // stop() makes run() return even if coroutines are unfinished. The join must come before the
  // members are destroyed, since the thread is still inside io_.
  ~Loop() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  // Blocks the caller until operation ends on the loop's thread, and an exception thrown in it
  // comes out of get(). Called from the loop's own thread, it would wait for itself forever.
  template <typename T>
  T Run(std::function<asio::awaitable<T>()> operation) {
    // The optional spares T a default constructor. The coroutine can use result and operation by
    // reference because get() keeps this frame alive until it is done.
    std::optional<T> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result.emplace(co_await operation()); },
        asio::use_future)
        .get();
    return std::move(*result);
  }
  asio::io_context& Context() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// A failed creation is recorded without ending the test, so callers must check for nullptr before
// they use the client.
std::shared_ptr<Client> mustConnect(const std::string& address, const std::string& password = "") {
  Result<std::shared_ptr<Client>> client = Client::New({.address = address, .password = password});
  EXPECT_TRUE(client.ok()) << client.error().Message();
  return client.ok() ? client.value() : nullptr;
}

// The lambda refers to client and key in the caller's frame, which is sound because Run returns
// only after the command is over.
Result<std::string> get(Loop& loop, Client& client, const std::string& key) {
  return loop.Run<Result<std::string>>([&]() { return client.Get(key); });
}

// The 300 second lifetime is the one the TTL check measures against.
Error set(Loop& loop, Client& client, const std::string& key, const std::string& value) {
  return loop.Run<Error>([&]() { return client.Set(key, value, 300s); });
}

// Members are destroyed in reverse order: loop_ joins its thread first, then client_ is released,
// and the server goes last. Moving loop_ up would let its thread outlive what its coroutines use.
class ClientTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests dereference server_ and
  // client_ without checks.
  void SetUp() override {
    server_ = fixtures::ValkeyServer::Start();
    ASSERT_NE(server_, nullptr);
    client_ = mustConnect(server_->Address());
    ASSERT_NE(client_, nullptr);
  }

  std::unique_ptr<fixtures::ValkeyServer> server_;
  std::shared_ptr<Client> client_;
  Loop loop_;
};

TEST_F(ClientTest, ValuesComeBackByteForByteWithTheirLifetime) {
  // 5 MiB with a period of 251 bytes, a prime, so the pattern never lines up with power-of-two
  // buffers and a lost or swapped chunk shows in the comparison.
  std::string large(5 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  // The binary value needs its explicit length, or it would end at the zero byte after "a". The 11
  // bytes are the ten written ones and the literal's closing zero; the line breaks and "$3" look
  // like protocol framing and must come back as data.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"plain", "value"},
      {"empty", ""},
      {"binary", std::string("a\0b\r\n$3\r\n*", 11)},
      {"key with spaces\r\n", "x"},
      {"large", large},
  };
  for (const auto& [key, value] : values) {
    ASSERT_FALSE(set(loop_, *client_, key, value)) << key;
    Result<std::string> got = get(loop_, *client_, key);
    ASSERT_TRUE(got.ok()) << key << ": " << got.error().Message();
    EXPECT_TRUE(got.value() == value) << key;
  }
  // TTL counts down from 300 in whole seconds, so the range 291 to 300 leaves time for the larger
  // values to be written and read.
  int ttl = std::stoi(server_->Cli({"TTL", "plain"}));
  EXPECT_GT(ttl, 290);
  EXPECT_LE(ttl, 300);
}

TEST_F(ClientTest, AbsentKeysAndOtherTypesAreErrors) {
  Result<std::string> absent = get(loop_, *client_, "never-set");
  // An absent key has an error of its own, which keeps it apart from a stored empty value; that
  // one comes back as ok.
  EXPECT_EQ(absent.error(), ErrNil);

  server_->Cli({"RPUSH", "a-list", "x"});
  Result<std::string> list = get(loop_, *client_, "a-list");
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().Message().find("WRONGTYPE"), std::string::npos);
  // The connection goes on after an error reply.
  EXPECT_FALSE(set(loop_, *client_, "after", "ok"));
  EXPECT_EQ(get(loop_, *client_, "after").value(), "ok");
}

// A value over the reply bound is passed over on the same connection, and one that could not be
// read back is never sent.
TEST_F(ClientTest, ValuesOverTheBoundAreMissesAndNeverStored) {
  Result<std::shared_ptr<Client>> small =
      Client::New({.address = server_->Address(), .max_reply_bytes = 1000});
  ASSERT_TRUE(small.ok());
  Client& client = *small.value();
  // Writing one byte at offset 1999 makes a value of 2000 bytes, the first 1999 of them zero,
  // which is twice the client's bound.
  server_->Cli({"SETRANGE", "big", "1999", "x"});
  // Each round follows the oversized reply with a set and a get. If part of that reply were left
  // unread, the next command would take it for its own answer. 1000 bytes equal the bound and
  // still fit.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get(loop_, client, "big").error(), ErrTooLarge);
    ASSERT_FALSE(set(loop_, client, "fits", std::string(1000, 'f')));
    EXPECT_EQ(get(loop_, client, "fits").value(), std::string(1000, 'f'));
  }
  EXPECT_EQ(set(loop_, client, "over", std::string(1001, 'o')), ErrTooLarge);
  // The server is asked directly, because a get through this client would not tell a refused write
  // from an unreadable value.
  EXPECT_EQ(server_->Cli({"EXISTS", "over"}), "0");
  EXPECT_EQ(client.Count().reconnects, 0u);
}

Result<std::string> getRange(Loop& loop, Client& client, const std::string& key, std::int64_t start,
                             std::int64_t end) {
  return loop.Run<Result<std::string>>([&]() { return client.GetRange(key, start, end); });
}

TEST_F(ClientTest, GetRangeGivesPartOfAValueAndNothingOfAnAbsentKey) {
  // 18 bytes: the title fills 0 to 6, then a zero byte, CR LF, "$3" and CR LF fill 7 to 13, and
  // "rest" fills 14 to 17.
  const std::string value("# Title\0\r\n$3\r\nrest", 18);
  ASSERT_FALSE(set(loop_, *client_, "k", value));
  struct Case {
    std::string key;
    std::int64_t start, end;
    std::string want;
  };
  // Both ends are inclusive, so 0 to 0 is one byte and 7 to 11 is five. Negative positions count
  // from the end, an end past the value is cut to it, and a start of 18, one past the last byte,
  // gives an empty string.
  const Case cases[] = {
      {"k", 0, 6, "# Title"},
      {"k", 0, 0, "#"},
      {"k", 0, 17, value},
      {"k", 0, 1 << 20, value},
      {"k", 0, std::numeric_limits<std::int64_t>::max(), value},
      {"k", 7, 11, value.substr(7, 5)},
      {"k", -4, -1, "rest"},
      {"k", 18, 30, ""},
      {"absent", 0, 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.start) + " " + std::to_string(c.end));
    Result<std::string> got = getRange(loop_, *client_, c.key, c.start, c.end);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(got.value() == c.want);
  }

  server_->Cli({"RPUSH", "a-list", "x"});
  Result<std::string> list = getRange(loop_, *client_, "a-list", 0, 10);
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().Message().find("WRONGTYPE"), std::string::npos);

  // A part within the reply bound is read from a value beyond it; a part beyond it is passed over.
  Result<std::shared_ptr<Client>> small =
      Client::New({.address = server_->Address(), .max_reply_bytes = 1000});
  ASSERT_TRUE(small.ok());
  server_->Cli({"SETRANGE", "big", "1999", "x"});
  // The bound applies to the part asked for: 0 to 999 is exactly 1000 bytes and passes, while 0 to
  // 1999 is 2000 and does not.
  EXPECT_EQ(getRange(loop_, *small.value(), "big", 0, 999).value(), std::string(1000, '\0'));
  EXPECT_EQ(getRange(loop_, *small.value(), "big", 0, 1999).error(), ErrTooLarge);
  EXPECT_EQ(getRange(loop_, *small.value(), "big", 1999, 1999).value(), "x");
  EXPECT_EQ(small.value()->Count().reconnects, 0u);
}

TEST_F(ClientTest, SetOverTheBufferBudgetIsNotSent) {
  memory::Budget& budget = memory::Buffers();
  // Leaves room for 500 more bytes, so a 600 byte value cannot fit whatever else is in use. The
  // default limit is put back before the second set, which must go through.
  budget.SetLimit(budget.InUse() + 500);
  Error refused = set(loop_, *client_, "k", std::string(600, 'b'));
  budget.SetLimit(memory::kDefaultBufferLimit);
  EXPECT_EQ(refused, ErrOverBudget);
  EXPECT_EQ(server_->Cli({"EXISTS", "k"}), "0");
  EXPECT_FALSE(set(loop_, *client_, "k", std::string(600, 'b')));
  // Zero here means that both the refused and the completed set gave back what they had reserved.
  EXPECT_EQ(budget.InUse(), 0u);
}

// Six loops with 400 coroutines each put 2400 set and get pairs on one client at once. Distinct
// keys and values make a reply handed to the wrong command visible as a mismatch.
TEST_F(ClientTest, ConcurrentCommandsOfManyLoopsShareOneConnectionPerLoop) {
  constexpr int kLoops = 6;
  constexpr int kPerLoop = 400;
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0; i < kLoops; ++i) loops.push_back(std::make_unique<Loop>());
  std::atomic<int> right{0};
  std::vector<std::future<void>> done;
  for (int l = 0; l < kLoops; ++l) {
    for (int i = 0; i < kPerLoop; ++i) {
      std::string key = "k" + std::to_string(l) + "-" + std::to_string(i);
      // key is copied because it ends with this pass of the loop; the other captures are
      // references that stay valid until every future has been waited for.
      done.push_back(asio::co_spawn(
          loops[l]->Context(),
          [&, key]() -> asio::awaitable<void> {
            if (co_await client_->Set(key, key + "=v", 300s)) co_return;
            Result<std::string> got = co_await client_->Get(key);
            if (got.ok() && got.value() == key + "=v") ++right;
          },
          asio::use_future));
    }
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(right.load(), kLoops * kPerLoop);
  // One for each loop, one for the question itself.
  EXPECT_NE(
      server_->Cli({"INFO", "clients"}).find("connected_clients:" + std::to_string(kLoops + 1)),
      std::string::npos);
}

TEST_F(ClientTest, ServerRestartIsMissesThenHealsWithoutNewClient) {
  ASSERT_FALSE(set(loop_, *client_, "k", "v"));
  server_->Stop();
  // Each get must end with an error while the server is down, neither hanging nor giving the old
  // value.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(get(loop_, *client_, "k").ok());
  ASSERT_TRUE(server_->Restart());
  bool healed = false;
  // Sets are tried every 50 ms for at most 10 s, since the client may need several tries before it
  // is connected again.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !healed && std::chrono::steady_clock::now() < until;) {
    healed = !set(loop_, *client_, "k", "again");
    if (!healed) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(healed);
  EXPECT_EQ(get(loop_, *client_, "k").value(), "again");
}

// A client set up while its server is down is used as soon as the server is up: a probe's PING
// opens the connection whatever the pause between tries, and commands on that loop follow it.
TEST(ClientSetUpTest, ServerStartedAfterTheClientIsUsedOnceItAnswers) {
  const std::string password = "later horse";
  // Starting and stopping the server first yields an address that nothing answers on yet but that
  // Restart can bring up later.
  auto server = fixtures::ValkeyServer::Start(password);
  ASSERT_NE(server, nullptr);
  server->Stop();
  // SetUp accepts a server that is down, but an address without a port is still an error.
  EXPECT_FALSE(Client::SetUp({.address = "127.0.0.1"}).ok());
  Result<std::shared_ptr<Client>> client =
      Client::SetUp({.address = server->Address(), .password = password});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  Error check = client.value()->Check();
  EXPECT_NE(check.Message().find("connect " + server->Address()), std::string::npos)
      << check.Message();
  Loop loop;
  // True means that an error came back: with no connection, the command fails instead of being
  // held until the server is up.
  EXPECT_TRUE(set(loop, *client.value(), "k", "v"));
  Result<std::string> down = get(loop, *client.value(), "k");
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().Message().find("not connected"), std::string::npos);

  ASSERT_TRUE(server->Restart());
  Error ping = loop.Run<Error>([&]() { return client.value()->Ping(); });
  EXPECT_FALSE(ping) << ping.Message();
  EXPECT_FALSE(set(loop, *client.value(), "k", "v"));
  EXPECT_EQ(get(loop, *client.value(), "k").value(), "v");
  EXPECT_FALSE(client.value()->Check());
}

TEST(ClientAuthTest, PasswordIsCheckedAtCreationAndNeverShown) {
  const std::string password = "right horse battery";
  auto server = fixtures::ValkeyServer::Start(password);
  ASSERT_NE(server, nullptr);
  auto client = mustConnect(server->Address(), password);
  ASSERT_NE(client, nullptr);
  Loop loop;
  ASSERT_FALSE(set(loop, *client, "k", "v"));
  EXPECT_EQ(get(loop, *client, "k").value(), "v");

  // Depending on the password sent, the server's refusal reads WRONGPASS or NOAUTH, so either is
  // accepted.
  for (const std::string wrong : {"wrong staple", ""}) {
    Result<std::shared_ptr<Client>> refused =
        Client::New({.address = server->Address(), .password = wrong});
    ASSERT_FALSE(refused.ok()) << "password \"" << wrong << "\"";
    std::string text = refused.error().Message();
    EXPECT_TRUE(text.find("WRONGPASS") != std::string::npos ||
                text.find("NOAUTH") != std::string::npos)
        << text;
    EXPECT_EQ(text.find(password), std::string::npos);
    // Searching for an empty string succeeds in any text, so this check needs a password with
    // characters in it.
    if (!wrong.empty()) {
      EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    }
  }
}

// A 127.0.0.1 listener that is no Valkey server: each accepted connection gets answer(index) once
// it has sent something, again and again while stream is set, and is held open otherwise.
class FakePeer {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back.
  // The thread starts last, once fd_ and port_ are set.
  FakePeer(std::function<std::string(int)> answer, bool stream)
      : answer_(std::move(answer)), stream_(stream) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() notices stop_ after at most one 20 ms poll; fd_ is closed only after the join, as the
  // thread still polls it until then.
  ~FakePeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_.load(); }

 private:
  // Serves all connections from one thread. fds[0] is the listener and fds[i] belongs to
  // indexes_[i - 1], so the two vectors must grow and shrink together.
  void serve() {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    while (!stop_) {
      // While streaming, a connection is also polled for writing, so it gets the answer again
      // whenever its socket has room.
      for (auto& p : fds) p.events = p.fd == fd_ || !stream_ ? POLLIN : POLLIN | POLLOUT;
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == fd_) {
          int conn = accept(fd_, nullptr, nullptr);
          if (conn < 0) continue;
          // The new entry has no revents yet, so this pass skips it and the next poll looks at it
          // first.
          fds.push_back({conn, POLLIN, 0});
          indexes_.push_back(accepted_++);
          continue;
        }
        char buffer[4096];
        // A closed connection is only marked with -1 here, because erasing it now would shift the
        // entries this loop has yet to visit.
        if ((fds[i].revents & POLLIN) && recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        if ((fds[i].revents & POLLIN) || (stream_ && (fds[i].revents & POLLOUT))) {
          std::string bytes = answer_(indexes_[i - 1]);
          // The flags keep a peer that has gone from raising SIGPIPE and a full socket buffer from
          // blocking the thread, which must get back to checking stop_. An empty answer sends
          // nothing, which makes the peer silent.
          send(fds[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      // Runs from the last entry down to 1, so an erase moves only entries already seen and the
      // listener stays. With three entries it visits 2, then 1.
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (fds[i].fd < 0) {
          fds.erase(fds.begin() + static_cast<long>(i));
          indexes_.erase(indexes_.begin() + static_cast<long>(i - 1));
        }
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }

  std::function<std::string(int)> answer_;
  bool stream_;
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Written by the serving thread and read by the test, hence atomic; indexes_ is touched by the
  // serving thread alone.
  std::atomic<int> accepted_{0};
  std::vector<int> indexes_;
  std::thread thread_;
};

TEST(ClientPeerTest, HostilePeersGiveMissesAndReconnects) {
  struct Case {
    const char* name;
    std::string answer;
    bool stream;
  };
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "*1\r\n";
  // The sizes are announced but never delivered: 2147483647 elements is the largest signed 32-bit
  // count, and 4294967296 bytes is one more than 32 unsigned bits hold. The endless line repeats
  // 65536 characters with no line end.
  const std::vector<Case> cases = {
      {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n", false},
      {"deeply nested", nested + ":1\r\n", false},
      {"huge element count", "*2147483647\r\n", false},
      {"huge bulk", "$4294967296\r\n", false},
      {"endless line", "+" + std::string(1 << 16, 'x'), true},
      {"unasked replies", "+OK\r\n+OK\r\n", false},
  };
  for (const Case& c : cases) {
    // The first connection is the creation's check; later ones meet the hostile answer.
    FakePeer peer([&](int index) { return index == 0 ? std::string("+PONG\r\n") : c.answer; },
                  c.stream);
    auto client = mustConnect(peer.Address());
    ASSERT_NE(client, nullptr) << c.name;
    // This peer is hostile from its first connection, so the creation's own check must fail. The
    // temporary lives until the end of the full expression, so it is still serving while New runs.
    EXPECT_FALSE(
        Client::New({.address = FakePeer([&](int) { return c.answer; }, c.stream).Address()}).ok())
        << c.name;
    Loop loop;
    EXPECT_FALSE(get(loop, *client, "k").ok()) << c.name;
    // Taken after the first miss, so a higher count later can only come from a connection accepted
    // since then.
    int before = peer.Accepted();
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(get(loop, *client, "k").ok()) << c.name;
    // The server took no command, so the command did not wait for the connection made again.
    bool reconnected = false;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !reconnected && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
      reconnected = peer.Accepted() > before;
    }
    EXPECT_TRUE(reconnected) << c.name << ": no reconnect";
  }
}

TEST(ClientPeerTest, SilentPeerIsAMissWithinTheReplyBound) {
  FakePeer peer([](int index) { return index == 0 ? std::string("+PONG\r\n") : std::string(); },
                false);
  auto client = mustConnect(peer.Address());
  ASSERT_NE(client, nullptr);
  Loop loop;
  auto start = std::chrono::steady_clock::now();
  Result<std::string> got = get(loop, *client, "k");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("no reply within 1000ms"), std::string::npos);
  // The lower limit shows that the client really waited for a reply, and the upper one that it
  // gave up near its 1000 ms bound.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST(ClientCreationTest, UnusableAddressesFail) {
  FakePeer silent([](int) { return std::string(); }, false);
  struct Case {
    std::string address;
    std::string error;
  };
  // Port 99999 is over the 65535 a port can hold and fails as an address, while port 1 is well
  // formed and fails on connecting. The silent peer accepts the connection, so only the missing
  // reply can end that attempt.
  const std::vector<Case> cases = {
      {"127.0.0.1", "invalid address"},      {"127.0.0.1:99999", "invalid address"},
      {":6379", "invalid address"},          {"127.0.0.1:1", "connect 127.0.0.1:1"},
      {silent.Address(), "no reply within"},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<Client>> client = Client::New({.address = c.address});
    ASSERT_FALSE(client.ok()) << c.address;
    EXPECT_NE(client.error().Message().find(c.error), std::string::npos)
        << c.address << ": " << client.error().Message();
  }
}

}  // namespace
}  // namespace tavelin::valkey
