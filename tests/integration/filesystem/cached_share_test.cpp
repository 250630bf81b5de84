/*
 * Checks a caching store end to end, with a real WebDAV share behind it and a real Valkey server
 * beside it. A listing or lookup goes through the cache, and the tests then compare three
 * independent records: the cache's own counters, the share's access log, and the keys and command
 * statistics that Valkey reports. The share and its tree live for the whole suite, while the
 * Valkey server, the clients and the counters are new in each test. Because the access log keeps
 * growing across tests, every test reads it from a remembered position and drains it before a step
 * whose requests it wants to see alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/file.h"
#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/valkey/client.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/log_capture.h"

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;
using coro::RunToEnd;

// The fixture tree and an empty folder, which the fixture tree has none of.
std::string treeWithEmptyFolder() {
  // mkdtemp replaces the six X characters in place, so the path has to be a mutable string, and
  // dir holds the real name afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "tavelin-cache-tree-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return "";
  // The target already exists, so the contents of the fixture tree land directly in it, without a
  // folder level in between.
  std::filesystem::copy(TAVELIN_FIXTURE_TREE, dir, std::filesystem::copy_options::recursive);
  std::filesystem::create_directory(dir + "/Leer");
  return dir;
}

// The stored form of an instant of the share: whole seconds in UTC.
std::string rfc3339(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Gives each entry as the JSON text the cache keeps for it, which lets listings be compared as
// plain strings and matched against the value in Valkey.
std::vector<std::string> storedForms(const std::vector<FileInfoPtr>& entries) {
  std::vector<std::string> forms;
  for (const FileInfoPtr& entry : entries) {
    forms.push_back(ParseToFile(*entry).MarshalJSON().value());
  }
  return forms;
}

// A size above 1 means something already follows the bracket, so a comma is due: no forms give [],
// and two forms a and b give [a,b].
std::string storedListing(const std::vector<std::string>& forms) {
  std::string out = "[";
  for (const std::string& form : forms) out += (out.size() > 1 ? "," : "") + form;
  return out + "]";
}

// The cache over the WebDAV store of a share of this test's own, so that its access log holds
// this test's requests only, and over a Valkey server of each test's own.
class CachedShareTest : public testing::Test {
 protected:
  // The tree must be complete before the share starts on it. Tests only read from the share, so
  // they can all use one.
  static void SetUpTestSuite() {
    tree_ = treeWithEmptyFolder();
    share_ = fixtures::OwnShare::Start(tree_);
  }
  // The share goes first, so that nothing serves the tree while it is deleted. The error_code
  // overload keeps a failed removal from throwing.
  static void TearDownTestSuite() {
    share_.reset();
    std::error_code ec;
    std::filesystem::remove_all(tree_, ec);
  }

  // A failed ASSERT here makes gtest skip the test body, so tests may use these members without
  // checking them. webdav_ has to be filled before the cache is built over it.
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    valkey_ = fixtures::ValkeyServer::Start();
    ASSERT_NE(valkey_, nullptr);
    const fixtures::Share& share = share_->share();
    webdav_.emplace(share.url, share.user, share.password);
    auto client = valkey::Client::New({.address = valkey_->Address()});
    ASSERT_TRUE(client.ok()) << client.error().Message();
    valkey_client_ = client.value();
    cache_ = NewCachedClient(*webdav_, client.value(), 300s);
    // Earlier tests have left lines in the shared log; this test's requests start after them.
    logged_ = requests().size();
  }

  // The share's requests since the last call (or the start of the test). A request to a path
  // nobody asks for goes last, so that everything answered before it is in the log too.
  std::vector<std::string> newRequests() {
    std::string marker = "/marker-" + std::to_string(++markers_);
    // The marker goes straight to the WebDAV store, past the cache, so it changes neither the
    // cache's counters nor what Valkey holds.
    EXPECT_FALSE(RunToEnd(webdav_->Stat(marker)).ok());
    std::vector<std::string> lines;
    // A line may reach the log later than its answer reaches the client, so this polls for about
    // one second at most.
    for (int attempt = 0; attempt < 100; ++attempt) {
      lines = requests();
      if (!lines.empty() && lines.back().ends_with(marker)) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(!lines.empty() && lines.back().ends_with(marker)) << "the marker was not logged";
    std::vector<std::string> fresh;
    for (std::size_t i = logged_; i + 1 < lines.size(); ++i) fresh.push_back(lines[i]);
    logged_ = lines.size();
    return fresh;
  }

  // Requests that got an answer other than an authentication challenge, without the turn.
  static std::vector<std::string> requests() {
    std::vector<std::string> answered;
    for (const std::string& line : fixtures::AccessLog(share_->share())) {
      // Cuts everything up to the first space, so "12 207 PROPFIND /x" becomes "207 PROPFIND /x".
      // Dropping the 401 lines keeps the login exchange out of the request counts.
      std::string rest = line.substr(line.find(' ') + 1);
      if (!rest.starts_with("401 ")) answered.push_back(rest);
    }
    return answered;
  }

  // The search starts behind the scheme, so it finds the slash that begins the URL's path. For a
  // URL path of /dav/, "about/" gives "/dav/about/"; callers pass path without a leading slash.
  static std::string sharePath(const std::string& path) {
    const std::string& url = share_->share().url;
    return url.substr(url.find('/', std::string("http://").size())) + path;
  }

  // A failed call is recorded and returned as an empty list, so a test that expects an empty
  // folder still fails on an error.
  std::vector<std::string> listing(const std::string& path) {
    Result<std::vector<FileInfoPtr>> entries = RunToEnd(cache_->ReadDir(path));
    EXPECT_TRUE(entries.ok()) << path << ": " << entries.error().Message();
    return entries.ok() ? storedForms(entries.value()) : std::vector<std::string>{};
  }

  // The counters run from the start of the test, so want is the total so far and not the change
  // since the last check.
  void expectCounts(CachedClient::Counters want) {
    CachedClient::Counters got = cache_->Count();
    EXPECT_EQ(got.hits, want.hits);
    EXPECT_EQ(got.misses, want.misses);
    EXPECT_EQ(got.read_dir_hits, want.read_dir_hits);
    EXPECT_EQ(got.read_hits, want.read_hits);
  }

  // How many times Valkey ran command, from its own statistics.
  int calls(const std::string& command) {
    // A command that never ran has no line, which counts as 0. The ":calls=" in the field keeps
    // "set" from matching "setrange", and stoi stops at the comma after the number.
    std::string stats = valkey_->Cli({"INFO", "commandstats"});
    std::string field = "cmdstat_" + command + ":calls=";
    std::size_t at = stats.find(field);
    return at == std::string::npos ? 0 : std::stoi(stats.substr(at + field.size()));
  }

  // Reads the time from the tree under the share's run_dir, not from tree_, since a copied file
  // can carry another time.
  std::time_t servedMTime(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat((share_->share().run_dir + "/tree" + path).c_str(), &info), 0) << path;
    return info.st_mtime;
  }

  static inline std::string tree_;
  static inline std::unique_ptr<fixtures::OwnShare> share_;
  // Members are destroyed in reverse order: the cache goes before the clients it was built with,
  // and the server goes last.
  std::unique_ptr<fixtures::ValkeyServer> valkey_;
  std::optional<WebdavClient> webdav_;
  std::shared_ptr<valkey::Client> valkey_client_;
  std::unique_ptr<CachedClient> cache_;
  std::size_t logged_ = 0;
  int markers_ = 0;
};

TEST_F(CachedShareTest, FirstListingAsksTheShareOnceAndIsKept300SecondsThenHits) {
  std::vector<std::string> first = listing("/about/");
  ASSERT_EQ(first.size(), 5u);
  expectCounts({.hits = 0, .misses = 1, .read_dir_hits = 0, .read_hits = 0});
  EXPECT_EQ(newRequests(), std::vector<std::string>{"207 PROPFIND " + sharePath("about/")});
  EXPECT_EQ(calls("set"), 1);
  // One second may tick away between the store and this question, hence 299 or 300.
  int ttl = std::stoi(valkey_->Cli({"TTL", "webdav:readdir:/about/"}));
  EXPECT_GE(ttl, 299);
  EXPECT_LE(ttl, 300);

  EXPECT_EQ(listing("/about/"), first);
  expectCounts({.hits = 1, .misses = 1, .read_dir_hits = 1, .read_hits = 0});
  EXPECT_EQ(newRequests(), std::vector<std::string>{});
  // Still one SET: a hit does not write the value again.
  EXPECT_EQ(calls("set"), 1);
}

// An empty listing must stay distinct from an absent key, otherwise the second call would go to
// the share again.
TEST_F(CachedShareTest, EmptyFolderIsKeptAsEmptyArrayAndAnsweredFromIt) {
  EXPECT_TRUE(listing("/Leer/").empty());
  EXPECT_EQ(valkey_->Cli({"GET", "webdav:readdir:/Leer/"}), "[]");
  EXPECT_EQ(newRequests().size(), 1u);
  EXPECT_TRUE(listing("/Leer/").empty());
  expectCounts({.hits = 1, .misses = 1, .read_dir_hits = 1, .read_hits = 0});
  EXPECT_EQ(newRequests(), std::vector<std::string>{});
}

TEST_F(CachedShareTest, StatHitCountsOnlyHitsAndGivesTheSameRecord) {
  Result<FileInfoPtr> first = RunToEnd(cache_->Stat("/about/index.md"));
  ASSERT_TRUE(first.ok()) << first.error().Message();
  Result<FileInfoPtr> second = RunToEnd(cache_->Stat("/about/index.md"));
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(ParseToFile(*second.value()), ParseToFile(*first.value()));
  expectCounts({.hits = 1, .misses = 1, .read_dir_hits = 0, .read_hits = 0});
  EXPECT_EQ(newRequests(), std::vector<std::string>{"207 PROPFIND " + sharePath("about/index.md")});
}

// The key holds the path exactly as the caller wrote it, so each spelling costs its own miss and
// its own request.
TEST_F(CachedShareTest, PageAndSlashedPageAreTwoKeysForTheSameListing) {
  listing("about");
  listing("/about/");
  expectCounts({.hits = 0, .misses = 2, .read_dir_hits = 0, .read_hits = 0});
  EXPECT_EQ(newRequests().size(), 2u);
  std::string bare = valkey_->Cli({"GET", "webdav:readdir:about"});
  // Without this check, two absent keys would pass as equal below.
  EXPECT_FALSE(bare.empty());
  EXPECT_EQ(valkey_->Cli({"GET", "webdav:readdir:/about/"}), bare);
  EXPECT_EQ(valkey_->Cli({"DBSIZE"}), "2");
}

// The second round shows that a failure leaves nothing behind: it would send fewer requests if one
// had been kept.
TEST_F(CachedShareTest, MissingPathsFailAsWithoutTheCacheAndAreAskedForAgain) {
  for (int round = 0; round < 2; ++round) {
    Result<std::vector<FileInfoPtr>> cached = RunToEnd(cache_->ReadDir("/missing/"));
    Result<std::vector<FileInfoPtr>> direct = RunToEnd(webdav_->ReadDir("/missing/"));
    ASSERT_FALSE(cached.ok());
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(cached.error().Message(), direct.error().Message());
    EXPECT_TRUE(IsStoreStatus(cached.error(), 404)) << cached.error().Message();

    Result<FileInfoPtr> stat = RunToEnd(cache_->Stat("/missing.md"));
    ASSERT_FALSE(stat.ok());
    EXPECT_EQ(stat.error().Message(), RunToEnd(webdav_->Stat("/missing.md")).error().Message());
    Result<std::string> read = RunToEnd(cache_->Read("/missing.md"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), RunToEnd(webdav_->Read("/missing.md")).error().Message());
  }
  // Each round: three calls through the cache and three directly, all of them to the share.
  EXPECT_EQ(newRequests().size(), 12u);
  // Only the three calls per round through the cache count, so two rounds make 6 misses for 12
  // requests.
  expectCounts({.hits = 0, .misses = 6, .read_dir_hits = 0, .read_hits = 0});
  EXPECT_EQ(calls("set"), 0);
  EXPECT_EQ(valkey_->Cli({"DBSIZE"}), "0");
}

// The values are compared as text, so even a changed field order fails here.
TEST_F(CachedShareTest, StoredFormsOfAListingAndOfAStatAreExact) {
  listing("/about/img/");
  Result<FileInfoPtr> folder = RunToEnd(cache_->Stat("/reisen/"));
  ASSERT_TRUE(folder.ok()) << folder.error().Message();
  std::uintmax_t size = std::filesystem::file_size(tree_ + "/about/img/detail.png");
  EXPECT_EQ(valkey_->Cli({"GET", "webdav:readdir:/about/img/"}),
            R"([{"name":"detail.png","size":)" + std::to_string(size) +
                R"(,"mode":436,"modTime":")" + rfc3339(servedMTime("/about/img/detail.png")) +
                R"(","isDir":false,"contentType":"image/png","path":"/about/img/detail.png"}])");
  // A lookup names the entry by its display name, which Apache does not give.
  EXPECT_EQ(valkey_->Cli({"GET", "webdav:stat:/reisen/"}),
            R"({"name":"","size":0,"mode":2147484157,"modTime":")" +
                rfc3339(servedMTime("/reisen")) +
                R"(","isDir":true,"contentType":"httpd/unix-directory","path":"/reisen/"})");
}

TEST_F(CachedShareTest, ValkeyStoppedMidwayGivesTheSharesAnswersAndHitsResumeAfterItsRestart) {
  std::vector<std::string> warm = listing("/about/");
  valkey_->Stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(listing("/about/"), warm);
  // One miss from warming and three while Valkey is down; each of the four reached the share.
  expectCounts({.hits = 0, .misses = 4, .read_dir_hits = 0, .read_hits = 0});
  EXPECT_EQ(newRequests().size(), 4u);

  ASSERT_TRUE(valkey_->Restart());
  // The client reconnects on its own, after a backoff.
  auto until = std::chrono::steady_clock::now() + 10s;
  // Each pass lists through the cache, which is what stores the value again once the client is
  // connected. The deadline ends the loop if that never happens, and the ASSERT after it tells the
  // two cases apart.
  while (valkey_->Cli({"EXISTS", "webdav:readdir:/about/"}) != "1" &&
         std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(listing("/about/"), warm);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(valkey_->Cli({"EXISTS", "webdav:readdir:/about/"}), "1");
  // Drops the requests of the loop, whose number depends on how long the reconnect took.
  newRequests();
  std::int64_t hits = cache_->Count().hits;
  EXPECT_EQ(listing("/about/"), warm);
  EXPECT_EQ(cache_->Count().hits, hits + 1);
  EXPECT_EQ(newRequests(), std::vector<std::string>{});
}

// What Valkey holds under a key can be anything; each of these is a miss that the share's answer
// replaces, on the same connection, with one WARN line of its kind naming the key.
TEST_F(CachedShareTest, HostileValuesAreMissesThatTheNextAnswerReplaces) {
  const std::string key = "webdav:readdir:/about/";
  const std::vector<std::string> want = listing("/about/");
  newRequests();
  struct Case {
    const char* what;
    std::vector<std::string> value;
    const char* warning;
  };
  // SETRANGE writes one byte at offset 73400319 and pads the rest with zeros: 73400320 bytes,
  // against a limit of 67108864. LPUSH makes the key a list, which GET refuses.
  const Case cases[] = {
      // 70 MB, over the 64 MiB a reply may hold.
      {"over the reply limit", {"SETRANGE", key, "73400319", "x"}, " WARN valkey value too large "},
      {"another type", {"LPUSH", key, "x"}, " WARN valkey value of another type "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key must be gone first: LPUSH fails on a string, and SETRANGE would keep the old listing
    // at the start of the value.
    valkey_->Cli({"DEL", key});
    valkey_->Cli(c.value);
    support::LogCapture log;
    EXPECT_EQ(listing("/about/"), want);
    EXPECT_EQ(newRequests(), std::vector<std::string>{"207 PROPFIND " + sharePath("about/")});
    EXPECT_EQ(valkey_->Cli({"GET", key}), storedListing(want));
    EXPECT_EQ(listing("/about/"), want);
    EXPECT_TRUE(newRequests().empty());
    std::vector<std::string> warnings = log.Matching(c.warning);
    // Exactly one for two listings, as the second is a hit on the replaced value.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("key=" + key), std::string::npos) << warnings[0];
  }
  // Even the oversized reply did not cost the connection.
  EXPECT_EQ(valkey_client_->Count().reconnects, 0u);
}

// Valkey out of memory refuses every SET: the share's answers still come, nothing is kept, and
// the refusal is logged; once Valkey has room again the next answer is kept.
TEST_F(CachedShareTest, RefusedStoresAreLoggedAndTheNextAnswerIsKept) {
  // Under noeviction Valkey refuses writes at the limit instead of removing keys to make room. The
  // server belongs to this test, so the setting reaches no other.
  valkey_->Cli({"CONFIG", "SET", "maxmemory-policy", "noeviction"});
  valkey_->Cli({"CONFIG", "SET", "maxmemory", "1"});
  support::LogCapture log;
  std::vector<std::string> first = listing("/about/");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(valkey_->Cli({"EXISTS", "webdav:readdir:/about/"}), "0");
  std::vector<std::string> warnings = log.Matching(" WARN valkey set failed ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("key=webdav:readdir:/about/ err=\"OOM "), std::string::npos)
      << warnings[0];
  // Zero lifts the memory limit.
  valkey_->Cli({"CONFIG", "SET", "maxmemory", "0"});
  EXPECT_EQ(listing("/about/"), first);
  EXPECT_EQ(valkey_->Cli({"EXISTS", "webdav:readdir:/about/"}), "1");
}

}  // namespace
}  // namespace tavelin::filesystem
