/*
 * Runs the site against a real share and a password-protected Valkey server and checks when
 * listings are cached, what start-up logs and what visitors see while either store is away. The
 * suite's two stores are shared, and Valkey is flushed before each test so that keys found later
 * come from that test. Tests that stop a store or start it late use one of their own. Equal page
 * bodies alone do not prove that the cache was used, so the tests also look at its keys and hit
 * counter or take the share away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

// The start-up log begins with this many "registering file" lines, and the lines under test are
// looked up behind them. It has to change with the number of files the server registers.
constexpr std::size_t kStaticFiles = 7;
const std::string kValkeyPassword = "e2e-valkey-pw-7f3a";

std::vector<EnvChange> shareEnv(const fixtures::Share& share) {
  return {{"WEBDAV_URL", share.url}, {"WEBDAV_USER", share.user}, {"TEST_PW", share.password}};
}

// Joins two lists without removing duplicates; the lists joined here set different names.
std::vector<EnvChange> operator+(std::vector<EnvChange> a, const std::vector<EnvChange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Leaves the status to the caller, since one test expects a 500.
std::optional<Response> getHome(uint16_t port) {
  return Exchange(port, RequestText("GET", "/en/"));
}

// The site on a share and a Valkey server of the suite's own.
class CacheSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    share_ = fixtures::OwnShare::Start();
    valkey_ = fixtures::ValkeyServer::Start(kValkeyPassword);
  }
  static void TearDownTestSuite() {
    share_.reset();
    valkey_.reset();
  }
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    valkey_->Cli({"FLUSHALL"});
  }

  static std::vector<EnvChange> valkeyEnv(const std::string& password = kValkeyPassword) {
    // Usable only once SetUpTestSuite has run, because it asks the running server for its address.
    return {{"VALKEY_ADDR", valkey_->Address()}, {"VALKEY_PASSWORD", password}};
  }

  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
};

// The two arguments of LogLine: the fixed text, then a regular expression for the part that
// varies.
struct LinePattern {
  std::string text;
  std::string tail{};
};

TEST_F(CacheSite, StartUpLinesComeInOrderWithAndWithoutValkey) {
  const LinePattern no_share{"ERROR could not connect webdavClient err=", ".+"};
  const LinePattern no_valkey{"ERROR failed to create valkey client err=", ".+"};
  // Same text as no_valkey, but the tail insists on Valkey's WRONGPASS error, so a refused
  // connection does not pass for a refused password.
  const LinePattern wrong_password{"ERROR failed to create valkey client err=", ".*WRONGPASS.*"};
  const LinePattern unlisted{"ERROR could not read dir err=", ".+"};
  const LinePattern listed{"INFO file info info=", R"(".*/about/.*")"};
  const LinePattern empty{"INFO file info info=[]"};
  struct Case {
    std::string name;
    std::vector<EnvChange> env;
    std::vector<LinePattern> lines;
    bool cached;
  };
  const std::vector<EnvChange> share = shareEnv(share_->share());
  const std::vector<EnvChange> closed_share = {{"WEBDAV_URL", std::string(kNoShare)}};
  const std::vector<EnvChange> closed_valkey = {{"VALKEY_ADDR", std::string(kNoValkey)}};
  // The share's error comes before Valkey's, and the listing follows both. In "Valkey, no share"
  // the cache is reachable but the listing failed, so no key is expected.
  const Case cases[] = {
      {"share and Valkey", share + valkeyEnv(), {listed}, true},
      {"share, no Valkey", share + closed_valkey, {no_valkey, listed}, false},
      {"share, wrong Valkey password",
       share + valkeyEnv("wrong-" + kValkeyPassword),
       {wrong_password, listed},
       false},
      {"Valkey, no share", closed_share + valkeyEnv(), {no_share, unlisted, empty}, false},
      {"neither", closed_share + closed_valkey, {no_share, no_valkey, unlisted, empty}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp flushes once per test, not per case: the first case leaves a key that the later ones
    // expect to be absent.
    valkey_->Cli({"FLUSHALL"});
    auto server = StartServer(c.env);
    ASSERT_TRUE(server);
    std::vector<LinePattern> want = c.lines;
    want.push_back({"INFO Server started addr=:" + std::to_string(server->port)});
    std::vector<std::string> lines = server->process->Lines();
    // Guards the indexing below. Further lines may follow; in the first case the wanted ones are
    // lines[7] and lines[8].
    ASSERT_GE(lines.size(), kStaticFiles + want.size());
    for (std::size_t i = 0; i < kStaticFiles; ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], LogLine("INFO registering file path=", "/.+")))
          << lines[i];
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      const std::string& line = lines[kStaticFiles + i];
      EXPECT_TRUE(std::regex_match(line, LogLine(want[i].text, want[i].tail)))
          << line << "\nwanted: " << want[i].text << want[i].tail;
    }
    for (const std::string& line : lines) {
      // The wrong password is "wrong-" plus this one, so a single search finds either of them in
      // the log.
      EXPECT_EQ(line.find(kValkeyPassword), std::string::npos) << line;
      if (c.cached) {
        EXPECT_EQ(line.find("failed to create valkey client"), std::string::npos);
      }
    }
    // With the cache in front, the page service's first listing is kept.
    EXPECT_EQ(valkey_->Cli({"EXISTS", "webdav:readdir:/"}), c.cached ? "1" : "0");
  }
}

// A Valkey that starts after the server is used within seconds of its start, without the
// server being started again; until then the share answers.
TEST_F(CacheSite, ValkeyStartedAfterTheServerIsUsedWithinSeconds) {
  auto late = fixtures::ValkeyServer::Start();
  ASSERT_NE(late, nullptr);
  // Started and stopped at once to get an address that the site can be given while nothing answers
  // there.
  late->Stop();
  auto server = StartServer(shareEnv(share_->share()) +
                            std::vector<EnvChange>{{"VALKEY_ADDR", late->Address()}});
  ASSERT_TRUE(server);
  auto before = getHome(server->port);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);

  ASSERT_TRUE(late->Restart());
  bool stored = false;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !stored && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    auto home = getHome(server->port);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_EQ(home->body, before->body);
    // The visit just made is what writes this key, so each round asks for the page first and looks
    // for the key second.
    stored = late->Cli({"EXISTS", "webdav:readdir:about"}) == "1";
  }
  EXPECT_TRUE(stored) << "the cache was never written";
  auto hit = getHome(server->port);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, before->body);
  std::string stats = late->Cli({"INFO", "stats"});
  std::smatch hits;
  // The body would be the same from the share; only Valkey's own hit counter shows that stored
  // entries were read.
  ASSERT_TRUE(std::regex_search(stats, hits, std::regex("keyspace_hits:([0-9]+)"))) << stats;
  EXPECT_GT(std::stoll(hits[1]), 0);
}

// The home page from a warm cache once the share is gone, while a server without the cache can
// no longer serve it.
TEST_F(CacheSite, HomeIsServedFromTheWarmCacheWithTheShareStopped) {
  // A share of its own, because stopping the suite's would break the other tests.
  auto share = fixtures::OwnShare::Start();
  ASSERT_NE(share, nullptr);
  std::vector<EnvChange> env = shareEnv(share->share());
  auto cached = StartServer(env + valkeyEnv());
  // The control: same share, no cache. Its 500 at the end proves that the share is really gone and
  // that the warm answer came from Valkey.
  auto direct = StartServer(env + std::vector<EnvChange>{{"VALKEY_ADDR", std::string(kNoValkey)}});
  ASSERT_TRUE(cached);
  ASSERT_TRUE(direct);

  auto first = getHome(cached->port);
  auto second = getHome(cached->port);
  auto uncached = getHome(direct->port);
  ASSERT_TRUE(first && second && uncached);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, first->body);
  EXPECT_EQ(uncached->body, first->body);
  // Without this, equal bodies could just as well be equally empty pages.
  EXPECT_NE(first->body.find("About me"), std::string::npos) << first->body;

  share->Stop();
  auto warm = getHome(cached->port);
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->status, 200);
  EXPECT_EQ(warm->body, first->body);
  auto gone = getHome(direct->port);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
}

}  // namespace
}  // namespace tavelin::e2e
