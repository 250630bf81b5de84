// The system's store stack (calls collapsed, the cache, the WebDAV store) against a share of the
// test's own that misbehaves on demand and a Valkey server of its own.
#include "internal/filesystem/collapsing_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/context/context.h"
#include "internal/platform/valkey/client.h"
#include "tests/fixtures/hostile/hostile_share.h"
#include "tests/fixtures/valkey/valkey_server.h"

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using coro::RunToEnd;
using fixtures::HostileShare;
using fixtures::HttpAnswer;

const std::string kListing =
    R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)"
    R"(<d:response><d:href>/dav/P/</d:href><d:propstat><d:prop><d:resourcetype>)"
    R"(<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>)"
    R"(</d:propstat></d:response>)"
    R"(<d:response><d:href>/dav/P/a.md</d:href><d:propstat><d:prop><d:resourcetype/>)"
    R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
    R"(</d:multistatus>)";

// Answers a PROPFIND with kListing and a GET with "bytes", each with status.
HostileShare::Respond davAnswers(std::string status = "") {
  return [status](HostileShare&, int fd, const std::string& request) {
    bool listing = request.starts_with("PROPFIND");
    fixtures::SendAll(
        fd, HttpAnswer(status.empty() ? (listing ? "207 Multi-Status" : "200 OK") : status,
                       listing ? kListing : "bytes"));
  };
}

std::size_t countStarting(const std::vector<std::string>& requests, std::string_view start) {
  std::size_t n = 0;
  for (const std::string& r : requests) n += r.starts_with(start);
  return n;
}

// Calls of all three operations on paths that overlap, started together on one loop: each
// operation and path goes to the share once; every caller gets the same outcome.
TEST(CollapsingClientTest, OverlappingCallsShareOneExchange) {
  constexpr int kCallers = 50;
  for (std::string status : {"", "500 Internal Server Error"}) {
    SCOPED_TRACE(status);
    HostileShare share(davAnswers(status));
    WebdavClient webdav(share.URL(), "test", "pw");
    CollapsingClient store(webdav);
    asio::io_context io;
    std::vector<std::string> outcomes;
    auto record = [&](const Error& err) { outcomes.push_back(err ? err.Message() : "ok"); };
    for (int i = 0; i < kCallers; ++i) {
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { record((co_await store.ReadDir("/P/")).error()); },
          asio::detached);
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { record((co_await store.Read("/P/a.md")).error()); },
          asio::detached);
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { record((co_await store.Stat("/P/a.md")).error()); },
          asio::detached);
    }
    io.run();
    ASSERT_EQ(outcomes.size(), 3u * kCallers);
    std::vector<std::string> requests = share.Requests();
    EXPECT_EQ(countStarting(requests, "PROPFIND /dav/P/ "), 1u);
    EXPECT_EQ(countStarting(requests, "PROPFIND /dav/P/a.md "), 1u);
    EXPECT_EQ(countStarting(requests, "GET /dav/P/a.md "), 1u);
    std::size_t failed = 0;
    for (const std::string& o : outcomes) failed += o != "ok";
    EXPECT_EQ(failed, status.empty() ? 0u : outcomes.size());

    // Callers that share a read share its bytes.
    std::vector<const std::string*> held;
    for (int i = 0; i < 3; ++i) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            Result<std::shared_ptr<const std::string>> bytes = co_await store.ReadShared("/P/a.md");
            held.push_back(bytes.ok() ? bytes.value().get() : nullptr);
          },
          asio::detached);
    }
    io.restart();
    io.run();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0] == nullptr, !status.empty());
    EXPECT_EQ(held[0], held[1]);
    EXPECT_EQ(held[0], held[2]);

    // Nothing is kept once the calls have ended.
    ASSERT_EQ(RunToEnd(store.ReadDir("/P/")).ok(), status.empty());
    EXPECT_EQ(countStarting(share.Requests(), "PROPFIND /dav/P/ "), 2u);
    EXPECT_EQ(countStarting(share.Requests(), "GET /dav/P/a.md "), 2u);
  }
}

// Starts of one length share a call, starts of another length make their own; over the cache a
// start goes on as a start, which Valkey answers with the start alone.
TEST(CollapsingClientTest, ReadStartsOfOneLengthShareOneCallThatStaysAStart) {
  HostileShare share(davAnswers());
  WebdavClient webdav(share.URL(), "test", "pw");
  {
    CollapsingClient store(webdav);
    asio::io_context io;
    std::vector<std::string> got;
    for (int i = 0; i < 20; ++i) {
      for (std::size_t length : {3, 5}) {
        asio::co_spawn(
            io,
            [&, length]() -> asio::awaitable<void> {
              Result<std::string> start = co_await store.ReadStart("/P/a.md", length);
              got.push_back(start.ok() ? start.value() : start.error().Message());
            },
            asio::detached);
      }
    }
    io.run();
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(std::count(got.begin(), got.end(), "byt"), 20);
    EXPECT_EQ(std::count(got.begin(), got.end(), "bytes"), 20);
    EXPECT_EQ(countStarting(share.Requests(), "GET /dav/P/a.md "), 2u);
  }

  auto valkey = fixtures::ValkeyServer::Start();
  ASSERT_NE(valkey, nullptr);
  auto client = valkey::Client::New({.address = valkey->Address()});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  auto cache = NewCachedClient(webdav, client.value(), 300s);
  CollapsingClient store(*cache, CollapsingClient::Reach::kThread);
  ASSERT_TRUE(RunToEnd(store.Read("/P/a.md")).ok());
  EXPECT_EQ(RunToEnd(store.ReadStart("/P/a.md", 2)).value(), "by");
  std::string stats = valkey->Cli({"INFO", "commandstats"});
  EXPECT_NE(stats.find("cmdstat_getrange:calls=1,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("cmdstat_get:calls=1,"), std::string::npos) << stats;
  EXPECT_EQ(countStarting(share.Requests(), "GET /dav/P/a.md "), 3u);
}

// A caller on another loop waits for the call under way and resumes on its own loop; a store
// whose calls share per thread makes that caller's call of its own.
TEST(CollapsingClientTest, AWaiterOnAnotherLoopResumesOnItsOwn) {
  for (auto reach : {CollapsingClient::Reach::kProcess, CollapsingClient::Reach::kThread}) {
    bool process = reach == CollapsingClient::Reach::kProcess;
    SCOPED_TRACE(process ? "process" : "thread");
    HostileShare share(davAnswers());
    share.HoldAnswers();
    WebdavClient webdav(share.URL(), "test", "pw");
    CollapsingClient store(webdav, reach);
    asio::io_context first;
    asio::io_context second;
    std::promise<bool> first_done;
    std::promise<bool> second_done;
    asio::co_spawn(
        first,
        [&]() -> asio::awaitable<void> {
          bool ok = (co_await store.Read("/P/a.md")).ok();
          first_done.set_value(ok && first.get_executor().running_in_this_thread());
        },
        asio::detached);
    std::thread first_loop([&] { first.run(); });
    share.AwaitRequests(1);

    asio::co_spawn(
        second,
        [&]() -> asio::awaitable<void> {
          Result<std::string> bytes = co_await store.Read("/P/a.md");
          second_done.set_value(bytes.ok() && bytes.value() == "bytes" &&
                                second.get_executor().running_in_this_thread());
        },
        asio::detached);
    // The second caller has joined, or made its call, once its loop runs what was posted after.
    auto work = asio::make_work_guard(second);
    std::promise<void> joined;
    asio::post(second, [&] { joined.set_value(); });
    std::thread second_loop([&] { second.run(); });
    joined.get_future().wait();
    if (!process) share.AwaitRequests(2);
    share.ReleaseAnswers();

    EXPECT_TRUE(first_done.get_future().get());
    EXPECT_TRUE(second_done.get_future().get());
    work.reset();
    first_loop.join();
    second_loop.join();
    EXPECT_EQ(share.Requests().size(), process ? 1u : 2u);
  }
}

// A caller cancelled while it waits stops at once. The one that made the call gives up its
// exchange with the share, and those still waiting make the call again and get their answer.
TEST(CollapsingClientTest, ACancelledCallerLeavesAndTheOthersGetTheirAnswer) {
  for (bool leader_leaves : {true, false}) {
    SCOPED_TRACE(leader_leaves ? "the caller that made the call" : "a waiting caller");
    auto silent = HostileShare::Silent();
    HostileShare share([&](HostileShare& s, int fd, const std::string& request) {
      if (leader_leaves && s.Requests().size() == 1) return silent(s, fd, request);
      fixtures::SendAll(fd, HttpAnswer("207 Multi-Status", kListing));
    });
    if (!leader_leaves) share.HoldAnswers();
    WebdavClient webdav(share.URL(), "test", "pw");
    CollapsingClient store(webdav);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    asio::cancellation_signal signals[2];
    std::promise<Error> outcomes[2];
    auto call = [&](int i) -> asio::awaitable<void> {
      co_await asio::this_coro::throw_if_cancelled(false);
      outcomes[i].set_value((co_await store.ReadDir("/P/")).error());
    };
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(io, call(i), asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    }
    std::thread loop([&] { io.run(); });
    share.AwaitRequests(1);
    int leaving = leader_leaves ? 0 : 1;
    asio::post(io, [&] { signals[leaving].emit(asio::cancellation_type::terminal); });

    Error left = outcomes[leaving].get_future().get();
    EXPECT_TRUE(errors::Is(left, context::ErrCancelled)) << left.Message();
    if (leader_leaves) {
      EXPECT_TRUE(share.AwaitClientsGone(1, 2s));
    }
    share.ReleaseAnswers();
    Error staying = outcomes[1 - leaving].get_future().get();
    EXPECT_FALSE(staying) << staying.Message();
    EXPECT_EQ(share.Requests().size(), leader_leaves ? 2u : 1u);
    work.reset();
    loop.join();
  }
}

// Over the cache: a burst of misses costs one exchange and one stored value; a 207 that is not
// well-formed, or not a multi-status, fails every caller and stores nothing (no empty listing),
// and the sound answer after them is kept.
TEST(CollapsingClientTest, OverTheCacheAFailureIsSharedAndNotKept) {
  auto valkey = fixtures::ValkeyServer::Start();
  ASSERT_NE(valkey, nullptr);
  auto client = valkey::Client::New({.address = valkey->Address()});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  const std::vector<std::string> broken = {
      "<html><body>Bad Gateway<hr></body></html>",
      "<html>Service Unavailable</html>",
      R"(<x:multistatus xmlns:x="other-ns"/>)",
  };
  std::atomic<std::size_t> answering{0};
  HostileShare share([&](HostileShare&, int fd, const std::string&) {
    std::size_t i = answering;
    fixtures::SendAll(fd, HttpAnswer("207 Multi-Status", i < broken.size() ? broken[i] : kListing));
  });
  WebdavClient webdav(share.URL(), "test", "pw");
  auto cache = NewCachedClient(webdav, client.value(), 300s);
  // The cache collapses its own misses: no collapsing store in front of it.
  FS& store = *cache;

  for (std::size_t answer = 0; answer <= broken.size(); ++answer) {
    answering = answer;
    bool answer_sound = answer == broken.size();
    asio::io_context io;
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            Result<std::vector<FileInfoPtr>> listing = co_await store.ReadDir("/P/");
            ok += listing.ok() && listing->size() == 1;
          },
          asio::detached);
    }
    io.run();
    EXPECT_EQ(ok, answer_sound ? 20 : 0) << answer;
    if (!answer_sound) {
      EXPECT_EQ(valkey->Cli({"EXISTS", "webdav:readdir:/P/"}), "0") << answer;
    }
  }
  EXPECT_EQ(share.Requests().size(), broken.size() + 1);
  EXPECT_NE(valkey->Cli({"GET", "webdav:readdir:/P/"}).find("a.md"), std::string::npos);
}

}  // namespace
}  // namespace tavelin::filesystem
