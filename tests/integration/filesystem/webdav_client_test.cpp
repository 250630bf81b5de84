/*
 * Runs a WebdavClient against a live share whose address, credentials and file tree come from the
 * environment, and compares what the client returns with the same files read from disk. The
 * fixture gives each test a client of its own. Most tests drive one coroutine at a time to its end
 * with RunToEnd, while the concurrent ones spawn many on an io_context. Where the result alone
 * cannot show what was sent, a test puts a random marker into the path and then looks for it in
 * the share's access log.
 */
#include "internal/filesystem/webdav_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_entry.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/curl/transport.h"
#include "internal/platform/memory/budget.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/files.h"

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;
using fixtures::Share;

using coro::RunToEnd;

// The share's log is searched by text, so two random numbers keep one test's marker from matching
// lines that another test or an earlier run left there.
std::string uniqueMarker() {
  std::random_device random;
  return "marker-" + std::to_string(random()) + std::to_string(random());
}

// Checks both layers of an HTTP failure, the StoreError with its op and path and the
// HttpStatusError directly beneath it, and then the text built from them, such as "PROPFIND
// /missing/: 404". An ASSERT here leaves only this helper, so the calling test goes on after a
// failure.
void expectStoreError(const Error& err, const std::string& op, const std::string& path,
                      int status) {
  const auto* store = dynamic_cast<const StoreError*>(err.Get());
  ASSERT_NE(store, nullptr) << err.Message();
  EXPECT_EQ(store->Op(), op);
  EXPECT_EQ(store->Path(), path);
  const auto* http = dynamic_cast<const HttpStatusError*>(store->Cause().Get());
  ASSERT_NE(http, nullptr) << err.Message();
  EXPECT_EQ(http->Status(), status);
  EXPECT_EQ(err.Message(), op + " " + path + ": " + std::to_string(status));
}

// GoogleTest builds a new fixture object for each test, so no test starts with connections or
// learnt credentials from another test's client_.
class WebdavClientTest : public testing::Test {
 protected:
  void SetUp() override {
    std::optional<Share> share = fixtures::ShareFromEnv();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may dereference
    // client_ without checking that it is set.
    ASSERT_TRUE(share) << "no share: run through ctest, which starts it";
    share_ = *share;
    client_.emplace(share_.url, share_.user, share_.password);
  }

  // The path is joined to the tree's root as it is, so it has to begin with a slash.
  std::string treeBytes(const std::string& path) { return support::ReadFile(share_.tree + path); }

  // A request of the share's user for a path below the share's base URL.
  curl::Request shareRequest(std::string method, const std::string& path) const {
    curl::Request request;
    request.method = std::move(method);
    // The share's URL ends in a slash, so path comes without a leading one: "about/cover.png", not
    // "/about/cover.png".
    request.url = share_.url + path;
    request.user = share_.user;
    request.password = share_.password;
    return request;
  }

  // The base URL of the share's host with a port nothing listens on.
  std::string closedURL() const {
    // The connection itself fails here, so the caller sees a transport failure and no HTTP status.
    return "http://127.0.0.1:" + std::to_string(fixtures::ClosedPort()) +
           "/remote.php/dav/files/test/website";
  }

  // The share's log lines that hold text, once at least count of them are there (or after a
  // second).
  std::vector<std::string> loggedLines(const std::string& text, std::size_t count) {
    std::vector<std::string> found;
    // The log line of a request may show up only after the client has its answer, so the log is
    // read up to 50 times, 20 ms apart. Callers must check the size of the result, because after
    // the last attempt it may hold fewer lines than asked for.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Every attempt reads the log from its start, so lines kept from the attempt before would be
      // counted twice.
      found.clear();
      for (const std::string& line : fixtures::AccessLog(share_)) {
        if (line.find(text) != std::string::npos) found.push_back(line);
      }
      // A count of 0 is met by the first reading, so such a call does not wait.
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  }

  Share share_;
  std::optional<WebdavClient> client_;
};

TEST_F(WebdavClientTest, ConnectSucceeds) {
  // The text after << is evaluated only when the check fails, so a passing run connects once.
  EXPECT_FALSE(RunToEnd(client_->Connect())) << RunToEnd(client_->Connect()).Message();
}

TEST_F(WebdavClientTest, ConnectWithAWrongPasswordGives401) {
  const std::string password = "wrong-" + share_.password;
  WebdavClient client(share_.url, share_.user, password);
  Error err = RunToEnd(client.Connect());
  // Connect has no path within the share, so its error carries the whole base URL in the path's
  // place.
  expectStoreError(err, "Connect", share_.url, 401);
}

TEST_F(WebdavClientTest, ConnectToAClosedPortGivesTheTransportErrorItself) {
  WebdavClient client(closedURL(), share_.user, share_.password);
  Error err = RunToEnd(client.Connect());
  ASSERT_TRUE(err);
  // ReadDir, Stat and Read wrap a refused connection in a StoreError; Connect hands it on
  // unwrapped.
  EXPECT_EQ(dynamic_cast<const StoreError*>(err.Get()), nullptr) << err.Message();
  EXPECT_NE(errors::As<curl::TransferError>(err), nullptr) << err.Message();
  EXPECT_EQ(err.Message().find(share_.password), std::string::npos);
}

TEST_F(WebdavClientTest, ReadDirFormsThePathsTheSameForEveryWayOfNamingTheFolder) {
  std::optional<std::vector<std::string>> first;
  for (const char* path : {"about", "/about", "/about/"}) {
    Result<std::vector<FileInfoPtr>> listing = RunToEnd(client_->ReadDir(path));
    ASSERT_TRUE(listing.ok()) << path << ": " << listing.error().Message();
    std::vector<std::string> paths;
    for (const FileInfoPtr& entry : listing.value()) {
      const auto* info = entry->Full();
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(info->Path().starts_with("/about/")) << info->Path();
      paths.push_back(info->Path());
    }
    // The order in which the share lists a folder is not part of the check, so the paths are
    // sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    // The first spelling sets the reference and so matches itself; the literal list after the loop
    // ties that reference to the real folder.
    if (!first) first = paths;
    EXPECT_EQ(paths, *first) << path;
  }
  // The folder itself, "/about/", is not among its entries, and the sub-folder's path ends in a
  // slash.
  EXPECT_EQ(*first,
            (std::vector<std::string>{"/about/cover.png", "/about/img/", "/about/index.de.md",
                                      "/about/index.en.md", "/about/index.md"}));
}

TEST_F(WebdavClientTest, ReadDirDescribesFilesAndSubFolders) {
  Result<std::vector<FileInfoPtr>> listing = RunToEnd(client_->ReadDir("/about"));
  ASSERT_TRUE(listing.ok()) << listing.error().Message();
  // These point into entries that listing owns, so listing has to outlive the checks below.
  const WebdavEntry* img = nullptr;
  const WebdavEntry* cover = nullptr;
  for (const FileInfoPtr& entry : listing.value()) {
    // A cast to a reference throws std::bad_cast for an entry of another type, which GoogleTest
    // reports as a failure.
    const auto& e = dynamic_cast<const WebdavEntry&>(*entry);
    if (e.Name() == "img") img = &e;
    if (e.Name() == "cover.png") cover = &e;
  }
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Path(), "/about/img/");
  EXPECT_TRUE(img->IsDir());
  EXPECT_EQ(img->Mode(), 2147484157u);
  EXPECT_EQ(img->Size(), 0);

  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->Path(), "/about/cover.png");
  EXPECT_FALSE(cover->IsDir());
  EXPECT_EQ(cover->Mode(), 436u);
  EXPECT_EQ(cover->Size(), static_cast<std::int64_t>(treeBytes("/about/cover.png").size()));
  EXPECT_EQ(cover->ContentType(), "image/png");
  EXPECT_FALSE(cover->ETag().empty());
  // The share copied the tree when it started, so the time is recent, and parsed.
  EXPECT_GT(cover->ModTime().Seconds().time_since_epoch(), std::chrono::hours(24 * 365 * 50));
  EXPECT_EQ(cover->Zone(), "GMT");
}

TEST_F(WebdavClientTest, ANameWithASpaceAndAnUmlautGoesThroughReadDirAndRead) {
  // The two escaped bytes are the UTF-8 form of the umlaut. The literal is split after them
  // because a hex escape takes in every hex digit that follows, and the "be" of "ber" would be
  // read as part of it.
  const std::string name =
      "Blick \xc3\xbc"
      "ber den Rhein.png";
  Result<std::vector<FileInfoPtr>> listing = RunToEnd(client_->ReadDir("/reisen/img"));
  ASSERT_TRUE(listing.ok()) << listing.error().Message();
  ASSERT_EQ(listing->size(), 1u);
  const auto& entry = dynamic_cast<const FileInfo&>(*listing->front());
  EXPECT_EQ(entry.Name(), name);
  EXPECT_EQ(entry.Path(), "/reisen/img/" + name);

  // The path goes back exactly as ReadDir gave it, so the unescaping in the listing and the
  // escaping in the request have to undo each other.
  Result<std::string> bytes = RunToEnd(client_->Read(entry.Path()));
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(bytes.value(), treeBytes("/reisen/img/" + name));
}

TEST_F(WebdavClientTest, ReadGivesTheWholeFile) {
  for (const char* path : {"/about/index.de.md", "/reisen/cover.gif", "/notes.txt"}) {
    Result<std::string> bytes = RunToEnd(client_->Read(path));
    ASSERT_TRUE(bytes.ok()) << path << ": " << bytes.error().Message();
    EXPECT_EQ(bytes.value(), treeBytes(path)) << path;
  }
}

TEST_F(WebdavClientTest, FailuresCarryTheirOpPathAndStatus) {
  // ReadDir adds the closing slash before it asks, so the error names "/missing/" for "/missing".
  // Stat and Read report the path as it was given.
  expectStoreError(RunToEnd(client_->ReadDir("/missing")).error(), "PROPFIND", "/missing/", 404);
  // A listing of a plain file is answered with 405 and carries the op "ReadDir", where other
  // statuses of a listing carry "PROPFIND".
  expectStoreError(RunToEnd(client_->ReadDir("notes.txt")).error(), "ReadDir", "/notes.txt/", 405);
  expectStoreError(RunToEnd(client_->Stat("/missing.png")).error(), "PROPFIND", "/missing.png",
                   404);
  expectStoreError(RunToEnd(client_->Read("/missing.png")).error(), "ReadStream", "/missing.png",
                   404);
  // A folder has no content to read: the GET for it ends in 404, like one for a missing file.
  expectStoreError(RunToEnd(client_->Read("/about/")).error(), "ReadStream", "/about/", 404);
  EXPECT_TRUE(IsStoreStatus(RunToEnd(client_->ReadDir("missing")).error(), 404));
}

TEST_F(WebdavClientTest, RefusedCredentialsGive401) {
  WebdavClient client(share_.url, share_.user, "wrong-" + share_.password);
  // ReadDir and Stat both name the request they send, PROPFIND, while Read names its own step,
  // ReadStream.
  expectStoreError(RunToEnd(client.ReadDir("/about")).error(), "PROPFIND", "/about/", 401);
  expectStoreError(RunToEnd(client.Stat("/about/cover.png")).error(), "PROPFIND",
                   "/about/cover.png", 401);
  expectStoreError(RunToEnd(client.Read("/about/cover.png")).error(), "ReadStream",
                   "/about/cover.png", 401);
}

TEST_F(WebdavClientTest, TransportFailuresAreWrappedWithTheirOp) {
  WebdavClient client(closedURL(), share_.user, share_.password);
  struct Case {
    Error err;
    std::string op;
    std::string path;
  };
  // Without an HTTP answer the op is no longer PROPFIND: ReadDir and Stat both report "ReadDir"
  // here, so only the path tells the two apart.
  const Case cases[] = {
      {RunToEnd(client.ReadDir("about")).error(), "ReadDir", "/about/"},
      {RunToEnd(client.Stat("/about/cover.png")).error(), "ReadDir", "/about/cover.png"},
      {RunToEnd(client.Read("/about/cover.png")).error(), "ReadStream", "/about/cover.png"},
  };
  for (const Case& c : cases) {
    const auto* store = dynamic_cast<const StoreError*>(c.err.Get());
    ASSERT_NE(store, nullptr) << c.err.Message();
    EXPECT_EQ(store->Op(), c.op);
    EXPECT_EQ(store->Path(), c.path);
    EXPECT_NE(dynamic_cast<const curl::TransferError*>(store->Cause().Get()), nullptr)
        << c.err.Message();
  }
}

// Apache keeps no displayname of its own; the test sets one, as a share's user could.
TEST_F(WebdavClientTest, StatNamesTheEntryByItsDisplayName) {
  // The property is set through a bare transport with the share user's credentials, so the client
  // under test takes part only in the lookup.
  curl::Transport transport;
  curl::Request patch = shareRequest("PROPPATCH", "about/cover.png");
  patch.headers = {"Content-Type: application/xml"};
  patch.body = R"(<?xml version="1.0"?><d:propertyupdate xmlns:d="DAV:"><d:set><d:prop>)"
               R"(<d:displayname>Titelbild</d:displayname></d:prop></d:set></d:propertyupdate>)";
  Result<curl::Response> patched = RunToEnd(transport.Do(std::move(patch)));
  ASSERT_TRUE(patched.ok()) << patched.error().Message();
  // A PROPPATCH is answered with 207 even if the share refuses the property, since the verdict
  // stands in the body. Only the name found by Stat below proves that it was stored.
  ASSERT_EQ(patched->status, 207) << patched->body;

  Result<FileInfoPtr> cover = RunToEnd(client_->Stat("/about/cover.png"));
  ASSERT_TRUE(cover.ok()) << cover.error().Message();
  const auto& entry = dynamic_cast<const WebdavEntry&>(*cover.value());
  // The display name replaces only the name; the path still comes from the resource, so a caller
  // can go on using it.
  EXPECT_EQ(entry.Name(), "Titelbild");
  EXPECT_EQ(entry.Path(), "/about/cover.png");
  EXPECT_EQ(entry.ContentType(), "image/png");

  struct Case {
    const char* path;
    const char* want_path;
    bool is_dir;
  };
  // These entries have no display name, and Stat leaves Name empty instead of deriving it from the
  // path. A folder's path gains its closing slash ("/about" becomes "/about/"), but a missing
  // leading slash is not added ("reisen/" stays so).
  for (Case c : {Case{"/about", "/about/", true}, Case{"reisen/", "reisen/", true},
                 Case{"/notes.txt", "/notes.txt", false}}) {
    Result<FileInfoPtr> got = RunToEnd(client_->Stat(c.path));
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().Message();
    const auto& e = dynamic_cast<const WebdavEntry&>(*got.value());
    EXPECT_EQ(e.Name(), "") << c.path;
    EXPECT_EQ(e.Path(), c.want_path);
    EXPECT_EQ(e.IsDir(), c.is_dir) << c.path;
  }
}

TEST_F(WebdavClientTest, APathWithDotDotIsRefusedWithoutARequest) {
  const std::string refused = uniqueMarker();
  // The marker is part of the refused path, so a request sent in spite of the refusal would leave
  // it in the log.
  const std::string path = "/../" + refused + "/x.jpg";
  // The last path, "/about/../x", would resolve to a place within the share and is refused all the
  // same: a ".." segment is enough, wherever it leads.
  Error errs[] = {RunToEnd(client_->ReadDir(path)).error(), RunToEnd(client_->Stat(path)).error(),
                  RunToEnd(client_->Read(path)).error(),
                  RunToEnd(client_->Read("/about/../x")).error()};
  for (const Error& err : errs) {
    EXPECT_TRUE(errors::Is(err, ErrOutsideShare)) << err.Message();
  }

  // A request after them shows that the share logs what reaches it.
  const std::string probe = uniqueMarker();
  // The probe is sent last and waited for in the log. Without it, an empty search for the refused
  // marker could just mean that the log is late or is not being written.
  ASSERT_FALSE(RunToEnd(client_->Stat("/" + probe)).ok());
  ASSERT_FALSE(loggedLines(probe, 1).empty());
  EXPECT_TRUE(loggedLines(refused, 0).empty());
}

TEST_F(WebdavClientTest, OneConnectionServesCallAfterCall) {
  const std::string marker = uniqueMarker();
  constexpr int kCalls = 4;
  for (int i = 0; i < kCalls; ++i) {
    expectStoreError(RunToEnd(client_->Stat("/" + marker)).error(), "PROPFIND", "/" + marker, 404);
  }
  // On a kept connection each request's turn is one more than the one before it (the first call
  // may come on a new connection; Digest adds a challenge before each).
  std::vector<int> turns;
  const std::string share_path = share_.url.substr(share_.url.find('/', std::strlen("http://")));
  for (const std::string& line : loggedLines(" 404 PROPFIND " + share_path + marker, kCalls)) {
    std::istringstream fields(line);
    int turn = 0;
    int status = 0;
    // A log line begins with the request's turn on its connection, followed by the status.
    fields >> turn >> status;
    if (status == 404) turns.push_back(turn);
  }
  ASSERT_EQ(turns.size(), static_cast<std::size_t>(kCalls));
  // If a connection's first request has turn 0, four calls on one connection have the turns 0 to
  // 3, so the last is at least 3. With a new connection for each call the turns would not grow.
  EXPECT_GE(turns.back(), kCalls - 1);
}

TEST_F(WebdavClientTest, ThePasswordAppearsInNoErrorText) {
  const std::string password = "secret-" + uniqueMarker();
  WebdavClient wrong(share_.url, share_.user, password);
  WebdavClient closed(closedURL(), share_.user, password);
  WebdavClient in_url("http://test:" + password + "@" + share_.url.substr(7), share_.user,
                      share_.password);
  EXPECT_EQ(in_url.BaseURL(), share_.url);
  // The errors cover a refused login, a refused connection and a missing path under a URL that
  // held a password, since their texts are put together in different places.
  for (const Error& err : {RunToEnd(wrong.Connect()), RunToEnd(wrong.ReadDir("/")).error(),
                           RunToEnd(closed.Connect()), RunToEnd(closed.Read("/notes.txt")).error(),
                           RunToEnd(in_url.ReadDir("/missing")).error()}) {
    // Without an error there would be no text to search, and the check below would pass without
    // showing anything.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().find(password), std::string::npos) << err.Message();
  }
}

// Many operations at once from several threads, more than the share has connections for: every
// one completes, each on the thread that awaited it.
TEST_F(WebdavClientTest, ConcurrentCallsFromSeveralThreadsCompleteOnTheirOwnThreads) {
  constexpr int kThreads = 3;
  constexpr int kPerThread = 20;
  std::atomic<int> succeeded = 0;
  std::atomic<int> on_other_thread = 0;
  std::vector<std::thread> threads;
  const std::string cover = treeBytes("/about/cover.png");
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread runs a context of its own, and its 20 coroutines take turns on that one
      // thread, so a resumption on another thread can only come from the client.
      asio::io_context io;
      for (int i = 0; i < kPerThread; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
              const auto self = std::this_thread::get_id();
              Result<std::vector<FileInfoPtr>> listing = co_await client_->ReadDir("/about");
              // The thread is compared after each await, because either operation could resume the
              // coroutine on the thread that finished the transfer.
              if (std::this_thread::get_id() != self) ++on_other_thread;
              Result<std::string> bytes = co_await client_->Read("/about/cover.png");
              if (std::this_thread::get_id() != self) ++on_other_thread;
              // The folder has 5 entries, and the bytes are compared in full, so an answer handed
              // to the wrong caller does not count as a success.
              if (listing.ok() && listing->size() == 5 && bytes.ok() && bytes.value() == cover) {
                ++succeeded;
              }
            },
            [](std::exception_ptr e) {
              // Rethrown here, an exception leaves io.run() and the thread's function, which ends
              // the process; it cannot pass as just one success too few.
              if (e) std::rethrow_exception(e);
            });
      }
      io.run();
    });
  }
  // The threads use cover, the counters and client_ by reference, so they have to end before the
  // totals are read and the test returns.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(succeeded, kThreads * kPerThread);
  EXPECT_EQ(on_other_thread, 0);
}

// A body over the caller's bound fails instead of filling memory.
TEST_F(WebdavClientTest, TheTransportRefusesABodyOverItsBound) {
  curl::Transport transport;
  curl::Request get = shareRequest("GET", "about/cover.png");
  // The picture has 73 bytes, so it passes this bound early.
  get.max_response_bytes = 10;
  Result<curl::Response> got = RunToEnd(transport.Do(std::move(get)));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("larger than 10 bytes"), std::string::npos)
      << got.error().Message();
}

// An answer that the process's buffer budget cannot hold fails the read like any share failure;
// answers that fit still pass, and every byte held is given back.
TEST_F(WebdavClientTest, AnAnswerOverTheBufferBudgetFailsTheRead) {
  memory::Budget& budget = memory::Buffers();
  const std::size_t limit = budget.Limit();
  // The bound is set relative to what is already held, so buffers that are in use elsewhere in the
  // process do not shift the result.
  const std::size_t held = budget.InUse();
  // Room for index.de.md (52 bytes), not for cover.png (73).
  budget.SetLimit(held + 60);
  // The failing read comes first on purpose: had it kept more than 8 of the 60 free bytes, the 52
  // of the second file would no longer fit.
  Result<std::string> large = RunToEnd(client_->Read("/about/cover.png"));
  Result<std::string> small = RunToEnd(client_->Read("/about/index.de.md"));
  // The budget belongs to the whole process. It is restored before the first ASSERT, because a
  // failed one returns at once and would leave the small limit to the tests after it.
  budget.SetLimit(limit);
  ASSERT_FALSE(large.ok());
  EXPECT_NE(large.error().Message().find("/about/cover.png: buffer budget exhausted"),
            std::string::npos)
      << large.error().Message();
  ASSERT_TRUE(small.ok()) << small.error().Message();
  EXPECT_EQ(small.value(), treeBytes("/about/index.de.md"));
  // Both results are still alive here, so the budget counts the buffers of an exchange and not the
  // string handed to the caller.
  EXPECT_EQ(budget.InUse(), held);
}

// Once the share's scheme is known, every later exchange authenticates in its first request:
// the share answers each once, with no challenge before it.
TEST_F(WebdavClientTest, ExchangesAfterTheFirstCarryTheirCredentialsAtOnce) {
  // The client learns here how the share wants it to authenticate; a challenge met by Connect is
  // not counted, as the marker is made afterwards.
  ASSERT_FALSE(RunToEnd(client_->Connect()));
  const std::string marker = uniqueMarker();
  constexpr int kCalls = 3;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_FALSE(RunToEnd(client_->Stat("/" + marker)).ok());
    EXPECT_FALSE(RunToEnd(client_->ReadDir("/" + marker)).ok());
    EXPECT_FALSE(RunToEnd(client_->Read("/" + marker)).ok());
  }
  // Three operations in three rounds give 9 lines. A challenge would add a 401 line with the same
  // marker, so both the count and the status of each line would show it.
  std::vector<std::string> lines = loggedLines(marker, 3 * kCalls);
  EXPECT_EQ(lines.size(), 3u * kCalls);
  for (const std::string& line : lines) EXPECT_NE(line.find(" 404 "), std::string::npos) << line;
}

// Calls at the same time take a transfer each, at most one per connection at once. Basic goes
// with the first request of every one once the share asked for it; Digest is learnt per handle,
// so only a handle new to the share meets a challenge (before, every exchange met one).
TEST_F(WebdavClientTest, ConcurrentExchangesMeetAChallengeOnlyOnANewHandle) {
  constexpr long kConnections = 2;
  WebdavClient client(share_.url, share_.user, share_.password,
                      {.max_host_connections = kConnections});
  ASSERT_FALSE(RunToEnd(client.Connect()));
  const bool basic = std::string(std::getenv("TAVELIN_SHARE")).ends_with("basic");
  // 16 calls for 2 connections make most of them wait and then reuse a handle that has already
  // authenticated.
  constexpr std::size_t kCalls = 16;
  // The first burst may still open the second handle; the second finds both in place and so has a
  // tighter bound.
  for (std::size_t burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    const std::string marker = uniqueMarker();
    asio::io_context io;
    for (std::size_t i = 0; i < kCalls; ++i) {
      asio::co_spawn(
          io, [&]() -> asio::awaitable<void> { (void)co_await client.Stat("/" + marker); },
          asio::detached);
    }
    // Returns once all 16 calls have ended, so marker and client outlive the coroutines that refer
    // to them.
    io.run();
    // Once every call's answer is logged, so is any challenge before it.
    std::vector<std::string> lines = loggedLines(marker, kCalls);
    std::size_t challenges = 0;
    for (const std::string& line : lines) challenges += line.find(" 401 ") != std::string::npos;
    // Connect made the first handle; the share may call a nonce stale now and then.
    std::size_t new_handles = burst == 0 ? kConnections - 1 : 0;
    if (basic) {
      EXPECT_EQ(challenges, 0u) << testing::PrintToString(lines);
    } else {
      // The first burst may meet 1 + 1 = 2 challenges and the second 0 + 1 = 1, where one for each
      // exchange would make 16.
      EXPECT_LE(challenges, new_handles + 1) << testing::PrintToString(lines);
    }
  }
}

}  // namespace
}  // namespace tavelin::filesystem
