/*
 * Runs the caching client between a fake share and a Valkey server started for the test. The tests
 * compare the answers, what the server holds under each key, and the counters and share calls that
 * tell where an answer came from. A call looks in Valkey first; on a miss it asks the share and
 * stores the answer under "webdav:", the operation, and the path as given. Most tests therefore
 * make a call twice, cold and warm, and read the server directly through Cli in between. The later
 * tests run many coroutines on one io_context to check that misses at the same time share a single
 * read.
 */
#include "internal/filesystem/cached_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

#include "internal/filesystem/file.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/log/log.h"
#include "internal/platform/valkey/client.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;
using coro::RunToEnd;

// An entry whose time has no RFC 3339 form, so that it cannot be stored.
class YearTenThousandFS : public FS {
 public:
  boost::asio::awaitable<Result<std::string>> Read(std::string) override { co_return ""; }
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string) override {
    co_return std::vector<FileInfoPtr>{entry()};
  }
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string) override { co_return entry(); }

 private:
  static FileInfoPtr entry() {
    using namespace std::chrono;
    // RFC 3339 writes a year with four digits, so 10000 is the first year without a form, while
    // chrono itself still holds it as a valid date.
    auto far = sys_days(year{10000} / 1 / 1);
    return std::make_shared<const File>(
        File({.name = "far", .mod_time = Time(far, 0ns, 0s), .path = "/far"}));
  }
};

// GoogleTest builds a new fixture object for each test, so each starts with its own server, share
// and cache. That is why the tests can expect exact counter values rather than differences, unless
// they loop over cases.
class CachedClientTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = fixtures::ValkeyServer::Start();
    // A fatal failure here keeps the test body from running, so the tests use server_ and cache_
    // without checking them again.
    ASSERT_NE(server_, nullptr);
    auto client = valkey::Client::New({.address = server_->Address()});
    ASSERT_TRUE(client.ok()) << client.error().Message();
    // The cache refers to share_ rather than copying it: the entries added below, and those that
    // tests add later, are visible through it. The 300 seconds are the lifetime that the TTL
    // checks look for.
    cache_ = NewCachedClient(share_, client.value(), 300s);
    share_.AddDir("/Page/");
    share_.AddFile("/Page/index.md", "text/markdown", "# Title & more");
    // The length is given because the bytes hold a NUL: built from the literal alone, the string
    // would end after four bytes instead of seven.
    share_.AddFile("/Page/cover.png", "image/png", std::string("\x89PNG\0\r\n", 7));
    share_.AddDir("/Empty/");
    share_.AddFile("/Page/empty.txt", "text/plain");
  }

  // Each entry is returned in its stored JSON form, so that a listing from the share and one
  // decoded from the cache compare as plain strings. A failed listing is reported as a test
  // failure and comes back empty.
  std::vector<std::string> readDir(const std::string& path) {
    Result<std::vector<FileInfoPtr>> entries = RunToEnd(cache_->ReadDir(path));
    EXPECT_TRUE(entries.ok()) << entries.error().Message();
    std::vector<std::string> stored;
    if (!entries.ok()) return stored;
    for (const FileInfoPtr& entry : entries.value()) {
      stored.push_back(ParseToFile(*entry).MarshalJSON().value());
    }
    return stored;
  }

  // A hit leaves this number as it was, and a miss that asks the share raises it by one.
  std::size_t shareCalls() const { return share_.Calls().size(); }

  // A field of Valkey's own statistics ("INFO" section, "name:value" lines).
  std::int64_t stat(const std::string& section, const std::string& field) {
    std::string info = server_->Cli({"INFO", section});
    std::size_t at = info.find(field + ":");
    // The number begins after the name and its colon; stoll stops at the line end, so the rest of
    // the section does no harm. A field that is absent counts as 0.
    return at == std::string::npos ? 0 : std::stoll(info.substr(at + field.size() + 1));
  }
  std::int64_t calls(const std::string& command) {
    std::string info = server_->Cli({"INFO", "commandstats"});
    // The colon right after the command keeps "get" from matching the line of "getrange". Valkey
    // lists only commands that have been called, so no line means 0 calls. The command must be
    // given in lower case.
    std::string field = "cmdstat_" + command + ":calls=";
    std::size_t at = info.find(field);
    return at == std::string::npos ? 0 : std::stoll(info.substr(at + field.size()));
  }

  void expectCounts(std::int64_t hits, std::int64_t misses, std::int64_t read_dir_hits,
                    std::int64_t read_hits) {
    // These are running totals since the cache was made, not changes since the last check. The
    // hits and misses cover every operation together; the separate miss counts of ReadDir and Read
    // are not compared here but through shown().
    CachedClient::Counters c = cache_->Count();
    EXPECT_EQ(c.hits, hits);
    EXPECT_EQ(c.misses, misses);
    EXPECT_EQ(c.read_dir_hits, read_dir_hits);
    EXPECT_EQ(c.read_hits, read_hits);
  }

  // Members are destroyed in reverse order, so the cache goes first, then the server, and the
  // share that the cache refers to goes last. Keep share_ above cache_.
  support::FakeFS share_;
  std::unique_ptr<fixtures::ValkeyServer> server_;
  std::unique_ptr<CachedClient> cache_;
};

TEST_F(CachedClientTest, ListingIsStoredExactlyThenAnsweredFromTheCache) {
  std::vector<std::string> first = readDir("/Page/");
  expectCounts(0, 1, 0, 0);
  EXPECT_EQ(shareCalls(), 1u);
  // Pins the stored form byte by byte: field order, the time format, and entries in the order in
  // which SetUp added them. A change to any of these alters what is read from an already filled
  // cache.
  EXPECT_EQ(server_->Cli({"GET", "webdav:readdir:/Page/"}),
            R"([{"name":"index.md","size":14,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
            R"("isDir":false,"contentType":"text/markdown","path":"/Page/index.md"},)"
            R"({"name":"cover.png","size":7,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
            R"("isDir":false,"contentType":"image/png","path":"/Page/cover.png"},)"
            R"({"name":"empty.txt","size":0,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
            R"("isDir":false,"contentType":"text/plain","path":"/Page/empty.txt"}])");
  int ttl = std::stoi(server_->Cli({"TTL", "webdav:readdir:/Page/"}));
  // TTL gives whole seconds, and the margin of ten allows for a slow run. A key without expiry
  // (-1) or a missing key (-2) fails this lower bound.
  EXPECT_GT(ttl, 290);
  EXPECT_LE(ttl, 300);

  EXPECT_EQ(readDir("/Page/"), first);
  expectCounts(1, 1, 1, 0);
  EXPECT_EQ(shareCalls(), 1u);
}

TEST_F(CachedClientTest, EmptyFolderIsStoredAsEmptyArrayAndHit) {
  EXPECT_TRUE(readDir("/Empty/").empty());
  // An empty listing is stored as two bytes, which sets it apart from a missing key, so the second
  // call can be a hit.
  EXPECT_EQ(server_->Cli({"GET", "webdav:readdir:/Empty/"}), "[]");
  EXPECT_TRUE(readDir("/Empty/").empty());
  expectCounts(1, 1, 1, 0);
}

TEST_F(CachedClientTest, FileBytesAreHitButAnEmptyFileNever) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunToEnd(cache_->Read("/Page/cover.png")).value(), std::string("\x89PNG\0\r\n", 7));
  }
  expectCounts(1, 1, 0, 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(RunToEnd(cache_->Read("/Page/empty.txt")).value(), "");
  // Both reads of the empty file miss, which takes the misses from 1 to 3. An empty value under a
  // read key counts as no value, so an empty file costs one share call each time: one for
  // cover.png and two here make the 3 below.
  expectCounts(1, 3, 0, 1);
  EXPECT_EQ(shareCalls(), 3u);
}

TEST_F(CachedClientTest, StatHitCountsOnlyHits) {
  Result<FileInfoPtr> first = RunToEnd(cache_->Stat("/Page/index.md"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(server_->Cli({"GET", "webdav:stat:/Page/index.md"}),
            R"({"name":"index.md","size":14,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
            R"("isDir":false,"contentType":"text/markdown","path":"/Page/index.md"})");
  Result<FileInfoPtr> second = RunToEnd(cache_->Stat("/Page/index.md"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ParseToFile(*second.value()), ParseToFile(*first.value()));
  EXPECT_NE(second.value()->Full(), nullptr);
  // Stat has no counter of its own: its hit shows in the total, while the ReadDir and Read hits
  // stay at 0.
  expectCounts(1, 1, 0, 0);
  EXPECT_EQ(shareCalls(), 1u);
}

TEST_F(CachedClientTest, KeysHoldThePathExactlyAsGiven) {
  readDir("Page");
  readDir("/Page/");
  // EXISTS answers with how many of the named keys are present. The share answers both spellings,
  // yet each gets its own key and its own miss, because the path is not normalized for the key.
  EXPECT_EQ(server_->Cli({"EXISTS", "webdav:readdir:Page", "webdav:readdir:/Page/"}), "2");
  expectCounts(0, 2, 0, 0);
}

TEST_F(CachedClientTest, ErrorsOfTheShareArePassedOnAndNeverStored) {
  Error failure = NewStoreError("PROPFIND", "/Page/", NewHttpStatusError(500));
  // Makes just this one operation on this one path fail; the same error must come back through the
  // cache unchanged.
  share_.Fail("Stat /Page/", failure);
  Result<FileInfoPtr> failed = RunToEnd(cache_->Stat("/Page/"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), failure);

  for (int i = 0; i < 2; ++i) {
    Result<std::vector<FileInfoPtr>> missing = RunToEnd(cache_->ReadDir("/missing/"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(IsStoreStatus(missing.error(), 404)) << missing.error().Message();
  }
  EXPECT_FALSE(RunToEnd(cache_->Read("/missing.txt")).ok());
  EXPECT_EQ(server_->Cli({"EXISTS", "webdav:stat:/Page/", "webdav:readdir:/missing/",
                          "webdav:read:/missing.txt"}),
            "0");
  // A miss is counted even when the share then fails: one Stat, two ReadDir and one Read make 4.
  // The second ReadDir misses again because the 404 was not kept.
  expectCounts(0, 4, 0, 0);
}

TEST_F(CachedClientTest, DamagedForeignOrOtherTypedValuesAreMissesAndReplaced) {
  struct Case {
    std::string key;
    std::string stored;
  };
  // Each value is wrong in one way: no JSON, an object in place of the array or the reverse, a
  // field of the wrong type, a trailing comma, text after the end, a missing bracket, a time that
  // does not parse, or no bytes at all.
  const std::vector<Case> cases = {
      {"webdav:readdir:/Page/", "not json"},
      {"webdav:readdir:/Page/", R"({"name":"index.md"})"},
      {"webdav:readdir:/Page/", R"([{"name":1}])"},
      {"webdav:readdir:/Page/", R"([{"name":"a"},])"},
      {"webdav:readdir:/Page/", R"([{"name":"a"}] x)"},
      {"webdav:readdir:/Page/", R"([{"name":"a"})"},
      {"webdav:readdir:/Page/", R"([1])"},
      {"webdav:stat:/Page/index.md", R"([])"},
      {"webdav:stat:/Page/index.md", R"({"modTime":"yesterday"})"},
      {"webdav:stat:/Page/index.md", R"({"size":"big"})"},
      {"webdav:read:/Page/cover.png", ""},
  };
  for (const Case& c : cases) {
    // SET overwrites whatever the case before left under the same key, so the cases do not depend
    // on their order.
    server_->Cli({"SET", c.key, c.stored});
    // The counters run on across the cases, so each one is measured against the count just before
    // its call.
    std::int64_t misses = cache_->Count().misses;
    if (c.key.starts_with("webdav:readdir:")) {
      EXPECT_EQ(readDir("/Page/").size(), 3u) << c.stored;
    } else if (c.key.starts_with("webdav:stat:")) {
      EXPECT_TRUE(RunToEnd(cache_->Stat("/Page/index.md")).ok()) << c.stored;
    } else {
      EXPECT_TRUE(RunToEnd(cache_->Read("/Page/cover.png")).ok()) << c.stored;
    }
    EXPECT_EQ(cache_->Count().misses, misses + 1) << c.stored;
    // The miss must also have written the good answer over the damaged one; otherwise every later
    // call would miss as well.
    EXPECT_NE(server_->Cli({"GET", c.key}), c.stored) << c.stored;
  }
  // No case above touched this key, so RPUSH creates a list here. GET on a list is an error, which
  // must count as a miss, and the SET that follows replaces a value of any type.
  server_->Cli({"RPUSH", "webdav:readdir:/Empty/", "x"});
  EXPECT_TRUE(readDir("/Empty/").empty());
  EXPECT_EQ(server_->Cli({"GET", "webdav:readdir:/Empty/"}), "[]");
  EXPECT_EQ(cache_->Count().hits, 0);
}

TEST_F(CachedClientTest, RecordsWithoutStoredFormAreNotStored) {
  YearTenThousandFS far;
  // The other share needs a cache of its own. It uses the same server, which is still empty
  // because cache_ is not called in this test.
  auto client = valkey::Client::New({.address = server_->Address()});
  ASSERT_TRUE(client.ok());
  auto cache = NewCachedClient(far, client.value(), 300s);
  Result<std::vector<FileInfoPtr>> listing = RunToEnd(cache->ReadDir("/"));
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing.value().size(), 1u);
  // The two operations differ: a listing is still answered when it cannot be stored, while Stat of
  // such an entry fails. Neither writes a key.
  EXPECT_FALSE(RunToEnd(cache->Stat("/far")).ok());
  EXPECT_EQ(server_->Cli({"DBSIZE"}), "0");
}

TEST_F(CachedClientTest, StoppedValkeyMakesEveryCallAMissWithTheSharesAnswers) {
  std::vector<std::string> warm = readDir("/Page/");
  server_->Stop();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readDir("/Page/"), warm);
    EXPECT_EQ(RunToEnd(cache_->Read("/Page/index.md")).value(), "# Title & more");
  }
  // One listing before the stop and three rounds of two calls after it make 7 misses. The warm
  // listing gives no hit either, so the cache keeps no copy outside Valkey.
  expectCounts(0, 7, 0, 0);
}

TEST_F(CachedClientTest, HitsAndMissesAreLoggedWithTheirKey) {
  // The level is not tied to the test object, so it is set back to info below, or later tests in
  // the same process would log at debug level.
  log::SetLevel(log::Level::kDebug);
  support::LogCapture capture;
  readDir("/Page/");
  readDir("/Page/");
  log::SetLevel(log::Level::kInfo);
  auto misses = capture.Matching(" DEBUG cache miss key=webdav:readdir:/Page/");
  auto hits = capture.Matching(" DEBUG cache hit key=webdav:readdir:/Page/");
  EXPECT_EQ(misses.size(), 1u);
  EXPECT_EQ(hits.size(), 1u);
}

// A start comes from the very key Read keeps the whole file under, cold or warm, and is the whole
// of a file shorter than asked for.
TEST_F(CachedClientTest, ReadStartGivesTheStartOfTheFileKeptWhole) {
  const std::string png("\x89PNG\0\r\n", 7);
  struct Case {
    std::string path;
    std::size_t max_bytes;
    std::string want, whole;
  };
  // Bounds below, equal to and beyond the 14 bytes of index.md, then zero, then a start of five
  // bytes that ends in the NUL of the PNG header.
  const Case cases[] = {
      {"/Page/index.md", 7, "# Title", "# Title & more"},
      {"/Page/index.md", 14, "# Title & more", "# Title & more"},
      {"/Page/index.md", 4096, "# Title & more", "# Title & more"},
      {"/Page/index.md", 0, "", "# Title & more"},
      {"/Page/cover.png", 5, png.substr(0, 5), png},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    // Four of the cases use one path, so without this only the first of them would be cold.
    server_->Cli({"FLUSHALL"});
    std::size_t before = shareCalls();
    CachedClient::Counters counts = cache_->Count();
    Result<std::string> cold = RunToEnd(cache_->ReadStart(c.path, c.max_bytes));
    ASSERT_TRUE(cold.ok()) << cold.error().Message();
    EXPECT_TRUE(cold.value() == c.want);
    EXPECT_EQ(shareCalls(), before + 1);
    // Although only a start was asked for, the miss stores the whole file; that lets Read answer
    // from the same key below without the share.
    EXPECT_EQ(server_->Cli({"STRLEN", "webdav:read:" + c.path}), std::to_string(c.whole.size()));
    EXPECT_GT(std::stoi(server_->Cli({"TTL", "webdav:read:" + c.path})), 290);

    Result<std::string> warm = RunToEnd(cache_->ReadStart(c.path, c.max_bytes));
    ASSERT_TRUE(warm.ok()) << warm.error().Message();
    EXPECT_TRUE(warm.value() == c.want);
    EXPECT_TRUE(RunToEnd(cache_->Read(c.path)).value() == c.whole);
    EXPECT_EQ(shareCalls(), before + 1);
    EXPECT_EQ(cache_->Count().misses, counts.misses + 1);
    // The warm start and the whole read are one hit each. This also holds for a bound of 0: the
    // empty answer there must not be taken for the empty value that counts as a miss.
    EXPECT_EQ(cache_->Count().read_hits, counts.read_hits + 2);
  }
}

TEST_F(CachedClientTest, ReadStartOfALargeFileMovesOnlyItsStartOutOfValkey) {
  std::string large(4 << 20, 'x');
  // The heading is exactly 16 bytes long, so the file stays at 4 MiB.
  large.replace(0, 16, "# A large file\n\n");
  share_.AddFile("/Page/large.md", "text/markdown", large);
  ASSERT_TRUE(RunToEnd(cache_->Read("/Page/large.md")).ok());
  // Both numbers are taken after the whole file was read and stored, so that only the traffic of
  // the start lies between them and the checks.
  std::int64_t gets = calls("get");
  std::int64_t sent = stat("stats", "total_net_output_bytes");

  Result<std::string> start = RunToEnd(cache_->ReadStart("/Page/large.md", 100));
  ASSERT_TRUE(start.ok()) << start.error().Message();
  EXPECT_EQ(start.value(), large.substr(0, 100));
  // The replies in between: the statistics above and the start; far less than the file.
  EXPECT_LT(stat("stats", "total_net_output_bytes") - sent, 64 << 10);
  // The start came through one GETRANGE and no further GET. The bound above, 65536 bytes, is a
  // 64th of the file, so a transfer of the whole value could not pass unnoticed.
  EXPECT_EQ(calls("get"), gets);
  EXPECT_EQ(calls("getrange"), 1);
  EXPECT_EQ(server_->Cli({"STRLEN", "webdav:read:/Page/large.md"}), std::to_string(large.size()));
  EXPECT_EQ(shareCalls(), 1u);
}

TEST_F(CachedClientTest, ReadStartMissesOfEmptyOrMissingFilesAndOfOtherValuesAskTheShare) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunToEnd(cache_->ReadStart("/Page/empty.txt", 10)).value(), "");
    Result<std::string> missing = RunToEnd(cache_->ReadStart("/missing.md", 10));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(IsStoreStatus(missing.error(), 404)) << missing.error().Message();
  }
  EXPECT_EQ(server_->Cli({"EXISTS", "webdav:read:/missing.md"}), "0");
  // The two rounds above stored nothing under this key, so it can be made a list, which GETRANGE
  // refuses. The call then falls back to the share and replaces the list with the whole file.
  server_->Cli({"RPUSH", "webdav:read:/Page/index.md", "x"});
  EXPECT_EQ(RunToEnd(cache_->ReadStart("/Page/index.md", 7)).value(), "# Title");
  EXPECT_EQ(server_->Cli({"GET", "webdav:read:/Page/index.md"}), "# Title & more");
  // Two rounds of an empty and a missing file, and the one list value, make 5 misses, each with
  // its own share call.
  expectCounts(0, 5, 0, 0);
  EXPECT_EQ(shareCalls(), 5u);
}

// Starts and whole reads of a file missed at the same time share one read of the share.
TEST_F(CachedClientTest, ReadStartMissesShareTheReadOfTheWholeFile) {
  // Everything runs on this thread inside run(), so the coroutines take turns only where they
  // wait, and got needs no lock.
  boost::asio::io_context io;
  std::vector<std::string> got;
  for (int i = 0; i < 10; ++i) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          Result<std::string> start = co_await cache_->ReadStart("/Page/index.md", 7);
          got.push_back(start.ok() ? start.value() : start.error().Message());
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          Result<std::shared_ptr<const std::string>> whole =
              co_await cache_->ReadShared("/Page/index.md");
          got.push_back(whole.ok() ? *whole.value() : whole.error().Message());
        },
        boost::asio::detached);
  }
  // Returns once all twenty coroutines have ended. The variables that they hold by reference must
  // live until then.
  io.run();
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "# Title"), 10);
  EXPECT_EQ(std::count(got.begin(), got.end(), "# Title & more"), 10);
  // Twenty callers, two kinds of answer, one read of the share: the starts are cut from the same
  // whole file that the other callers get.
  EXPECT_EQ(share_.Calls(), std::vector<std::string>{"Read /Page/index.md"});
  EXPECT_EQ(calls("set"), 1);
}

// Matches the files that SetUp adds to /Page/, in that order; a change there must be made here and
// in the first listing test too.
const std::string kPageListing =
    R"([{"name":"index.md","size":14,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
    R"("isDir":false,"contentType":"text/markdown","path":"/Page/index.md"},)"
    R"({"name":"cover.png","size":7,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
    R"("isDir":false,"contentType":"image/png","path":"/Page/cover.png"},)"
    R"({"name":"empty.txt","size":0,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
    R"("isDir":false,"contentType":"text/plain","path":"/Page/empty.txt"}])";
const std::string kIndexRecord =
    R"({"name":"index.md","size":14,"mode":436,"modTime":"1970-01-01T00:00:00Z",)"
    R"("isDir":false,"contentType":"text/markdown","path":"/Page/index.md"})";

// An answer as text: a listing or a record in its stored form, bytes as they are.
std::string shown(const Result<std::vector<FileInfoPtr>>& entries) {
  // An error becomes its message, so a failed call shows its cause in the comparison with the
  // wanted text.
  return entries.ok() ? MarshalListing(entries.value()).value() : entries.error().Message();
}
std::string shown(const Result<FileInfoPtr>& entry) {
  return entry.ok() ? ParseToFile(*entry.value()).MarshalJSON().value() : entry.error().Message();
}
std::string shown(const Result<std::shared_ptr<const std::string>>& bytes) {
  return bytes.ok() ? *bytes.value() : bytes.error().Message();
}
std::string shown(const Result<std::string>& bytes) {
  return bytes.ok() ? bytes.value() : bytes.error().Message();
}
// Covers all six counters, unlike expectCounts. One miss and one hit of ReadDir read "hits 1
// misses 1 readdir 1/1 read 0/0".
std::string shown(const CachedClient::Counters& c) {
  return fmt::format("hits {} misses {} readdir {}/{} read {}/{}", c.hits, c.misses,
                     c.read_dir_hits, c.read_dir_misses, c.read_hits, c.read_misses);
}

// The first call of each operation misses and the second hits, each counted where it belongs,
// logged with its key, and answered as the share answered.
TEST_F(CachedClientTest, EachOperationCountsAndLogsItsMissThenItsHit) {
  struct Case {
    std::string name, key;
    std::function<std::string(CachedClient&)> call;
    std::string want;
    CachedClient::Counters counts;
  };
  // Read, ReadShared and ReadStart use one key and one pair of counters. Stat moves only the
  // totals.
  const Case cases[] = {
      {"ReadDir",
       "webdav:readdir:/Page/",
       [](CachedClient& c) { return shown(RunToEnd(c.ReadDir("/Page/"))); },
       kPageListing,
       {.hits = 1, .misses = 1, .read_dir_hits = 1, .read_dir_misses = 1}},
      {"Read",
       "webdav:read:/Page/index.md",
       [](CachedClient& c) { return shown(RunToEnd(c.Read("/Page/index.md"))); },
       "# Title & more",
       {.hits = 1, .misses = 1, .read_hits = 1, .read_misses = 1}},
      {"ReadShared",
       "webdav:read:/Page/index.md",
       [](CachedClient& c) { return shown(RunToEnd(c.ReadShared("/Page/index.md"))); },
       "# Title & more",
       {.hits = 1, .misses = 1, .read_hits = 1, .read_misses = 1}},
      {"ReadStart",
       "webdav:read:/Page/index.md",
       [](CachedClient& c) { return shown(RunToEnd(c.ReadStart("/Page/index.md", 7))); },
       "# Title",
       {.hits = 1, .misses = 1, .read_hits = 1, .read_misses = 1}},
      {"Stat",
       "webdav:stat:/Page/index.md",
       [](CachedClient& c) { return shown(RunToEnd(c.Stat("/Page/index.md"))); },
       kIndexRecord,
       {.hits = 1, .misses = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three of the cases share a key, so a value left by one would turn the first call of the next
    // into a hit.
    server_->Cli({"FLUSHALL"});
    auto client = valkey::Client::New({.address = server_->Address()});
    ASSERT_TRUE(client.ok()) << client.error().Message();
    // A new cache starts its counters at zero, so they compare directly with the wanted ones. The
    // share is the same throughout, hence the difference taken from before.
    auto cache = NewCachedClient(share_, client.value(), 300s);
    std::size_t before = shareCalls();
    std::vector<std::string> lines;
    {
      // The capture lasts only for this block; the lines are copied out to be checked after it.
      support::LogCapture capture;
      log::SetLevel(log::Level::kDebug);
      EXPECT_EQ(c.call(*cache), c.want);
      EXPECT_EQ(c.call(*cache), c.want);
      log::SetLevel(log::Level::kInfo);
      lines = capture.Matching(" DEBUG cache ");
    }
    EXPECT_EQ(shown(cache->Count()), shown(c.counts));
    EXPECT_EQ(shareCalls(), before + 1);
    // Exactly two lines in this order: the index below fixes the miss as first and the hit as
    // second.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" DEBUG cache miss key=" + c.key)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" DEBUG cache hit key=" + c.key)) << lines[1];
  }
}

// Misses of one key at the same time make one call to the share and one SET, and every caller
// gets that call's answer.
TEST_F(CachedClientTest, MissesOfOneKeyAtTheSameTimeShareOneCallInEveryOperation) {
  using Call = std::function<boost::asio::awaitable<std::string>()>;
  struct Case {
    std::string name;
    Call call;
    std::string want, share_call;
  };
  // The closures are kept here for the whole loop. A coroutine made from a lambda uses the
  // lambda's captures while it runs, so the closure has to outlive it.
  const Case cases[] = {
      {"ReadDir",
       [&]() -> boost::asio::awaitable<std::string> {
         co_return shown(co_await cache_->ReadDir("/Page/"));
       },
       kPageListing, "ReadDir /Page/"},
      {"ReadShared",
       [&]() -> boost::asio::awaitable<std::string> {
         co_return shown(co_await cache_->ReadShared("/Page/cover.png"));
       },
       std::string("\x89PNG\0\r\n", 7), "Read /Page/cover.png"},
      {"Stat",
       [&]() -> boost::asio::awaitable<std::string> {
         co_return shown(co_await cache_->Stat("/Page/index.md"));
       },
       kIndexRecord, "Stat /Page/index.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Cli({"FLUSHALL"});
    // Sets the command statistics back to zero, so that the one SET expected below belongs to this
    // case alone.
    server_->Cli({"CONFIG", "RESETSTAT"});
    std::size_t before = shareCalls();
    std::int64_t misses = cache_->Count().misses;
    // A context whose run() has ended is stopped and would need a restart, so each case takes a
    // new one.
    boost::asio::io_context io;
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i) {
      boost::asio::co_spawn(
          io, [&]() -> boost::asio::awaitable<void> { got.push_back(co_await c.call()); },
          boost::asio::detached);
    }
    io.run();
    EXPECT_EQ(got, std::vector<std::string>(10, c.want));
    // Only the calls made since before are compared, because the share's list grows across the
    // cases.
    EXPECT_EQ(std::vector<std::string>(share_.Calls().begin() + before, share_.Calls().end()),
              std::vector<std::string>{c.share_call});
    EXPECT_EQ(calls("set"), 1);
    // Each of the ten callers found no value and counts as a miss, even though nine of them only
    // waited for the first one's answer.
    EXPECT_EQ(cache_->Count().misses, misses + 10);
    EXPECT_EQ(cache_->Count().hits, 0);
  }
}

// The share found neither an entry nor an error: Stat still fails, keeps nothing and asks again.
TEST_F(CachedClientTest, StatOfNoEntryFailsAndKeepsNothing) {
  // The share succeeds here but hands over no entry. The cache must turn that into a StoreError
  // rather than pass on an empty pointer as a success.
  share_.StatGivesNothing("/Page/ghost");
  for (int i = 0; i < 2; ++i) {
    Result<FileInfoPtr> got = RunToEnd(cache_->Stat("/Page/ghost"));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(errors::As<StoreError>(got.error()), nullptr) << got.error().Message();
  }
  EXPECT_EQ(server_->Cli({"EXISTS", "webdav:stat:/Page/ghost"}), "0");
  expectCounts(0, 2, 0, 0);
  EXPECT_EQ(shareCalls(), 2u);
}

TEST_F(CachedClientTest, InvalidateRemovesWhatIsKeptForAPath) {
  readDir("/Page/");
  // Invalidate is awaited inside a small coroutine that yields a value for RunToEnd. The lambda is
  // a temporary, but it lives to the end of the statement, by which time the coroutine is done.
  RunToEnd([&]() -> boost::asio::awaitable<bool> {
    co_await cache_->Invalidate("/Page/");
    co_return true;
  }());
  EXPECT_EQ(server_->Cli({"EXISTS", "webdav:readdir:/Page/"}), "0");
  readDir("/Page/");
  // The second listing is a miss again, within the lifetime of the first, so it was the removal
  // and not the expiry that emptied the key.
  expectCounts(0, 2, 0, 0);
}

}  // namespace
}  // namespace tavelin::filesystem
