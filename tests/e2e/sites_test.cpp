// Two sites on two shares and one Valkey server: each shows its own pages, whichever of them
// filled the cache first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

// The fixture tree with another text for "about" and without "reisen".
std::string OtherTree() {
  // The process id keeps test runs at the same time from sharing a directory.
  std::string tree =
      std::filesystem::temp_directory_path() / ("tavelin-sites-tree-" + std::to_string(getpid()));
  // Clears what an earlier run with the same id may have left, since copying onto existing files
  // would fail. A missing directory is no error here.
  std::filesystem::remove_all(tree);
  std::filesystem::copy(TAVELIN_SHARE_TREE, tree, std::filesystem::copy_options::recursive);
  // Gives the second site a page less, so that "Travels" on its home page or an answer for
  // /en/reisen could only stem from the first.
  std::filesystem::remove_all(tree + "/reisen");
  // Opening the stream truncates the copied file. The English text alone is replaced, which is why
  // the tests ask for /en/ addresses.
  std::ofstream(tree + "/about/index.en.md") << "# Another site\n\nText of the other share.\n";
  return tree;
}

// Appends `b` to a copy of `a`, so the named lists in the test can be combined without changing
// them.
std::vector<EnvChange> operator+(std::vector<EnvChange> a, const std::vector<EnvChange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Keeps the shares and Valkey for the whole suite but no server: the tests start their own,
// because the environment is what they vary.
class Sites : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tree must exist before the second share is started on it.
    tree_ = OtherTree();
    first_ = fixtures::OwnShare::Start();
    second_ = fixtures::OwnShare::Start(tree_);
    valkey_ = fixtures::ValkeyServer::Start();
  }
  static void TearDownTestSuite() {
    first_.reset();
    second_.reset();
    valkey_.reset();
    // Removed last, after the share that serves it has stopped.
    std::filesystem::remove_all(tree_);
  }
  void SetUp() override {
    ASSERT_TRUE(first_ && second_) << "a share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    // Keys left by an earlier test would otherwise be counted or served in the next one.
    valkey_->Cli({"FLUSHALL"});
  }

  // Both sites get the same Valkey address and differ in their share, so their keys can collide
  // unless something else sets them apart. Callers append further settings.
  static std::vector<EnvChange> siteEnv(const fixtures::OwnShare& share) {
    const fixtures::Share& s = share.share();
    return {{"WEBDAV_URL", s.url},
            {"WEBDAV_USER", s.user},
            {"TEST_PW", s.password},
            {"VALKEY_ADDR", valkey_->Address()}};
  }

  // Every key in Valkey.
  static std::vector<std::string> keys() {
    // The reply has a key on each line; an empty database yields an empty list.
    std::istringstream lines(valkey_->Cli({"KEYS", "*"}));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) all.push_back(line);
    }
    return all;
  }

  static inline std::string tree_;
  static inline std::unique_ptr<fixtures::OwnShare> first_, second_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
};

TEST_F(Sites, EachShowsItsOwnPagesFromOneValkey) {
  const std::vector<EnvChange> markdown = {{"PAGE_CONTENT", "markdown"}};
  const std::vector<EnvChange> a = {{"VALKEY_KEY_PREFIX", "site-a:"}};
  const std::vector<EnvChange> b = {{"VALKEY_KEY_PREFIX", "site-b:"}};
  struct Case {
    std::string name;
    std::vector<EnvChange> first, second;
    // What every key in Valkey begins with.
    std::string prefix;
    // Whether the case also asks for article pages; it is off for the sample mode.
    bool articles;
  };
  // The prefix is a regular expression matching the keys of both sites, for example "site-[ab]:"
  // for "site-a:" and "site-b:".
  const Case cases[] = {
      {"markdown, the share's own prefix", markdown, markdown, "tavelin:[0-9a-f]{16}:", true},
      {"sample, a prefix each", a, b, "site-[ab]:", false},
      {"markdown, a prefix each", markdown + a, markdown + b, "site-[ab]:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case. Keys of the case before would fail the pattern or,
    // with the same prefixes, hide that a site wrote none.
    valkey_->Cli({"FLUSHALL"});
    auto first = StartServer(siteEnv(*first_) + c.first);
    auto second = StartServer(siteEnv(*second_) + c.second);
    ASSERT_TRUE(first && second) << "a site did not start";
    // Each site twice, so that the second time is the cache's.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "cold" : "warm");
      // The first site is asked first, so in the cold round a shared key would already hold its
      // content when the second site looks.
      auto own = Exchange(first->port, RequestText("GET", "/en/"));
      auto other = Exchange(second->port, RequestText("GET", "/en/"));
      ASSERT_TRUE(own && other);
      ASSERT_EQ(own->status, 200);
      ASSERT_EQ(other->status, 200);
      // Each body is checked for its own text and for the absence of the other's, so a mix of both
      // fails too.
      EXPECT_TRUE(Contains(own->body, "About me") && Contains(own->body, "Travels")) << own->body;
      EXPECT_FALSE(Contains(own->body, "Another site")) << own->body;
      EXPECT_TRUE(Contains(other->body, "Another site")) << other->body;
      EXPECT_FALSE(Contains(other->body, "About me") || Contains(other->body, "Travels"))
          << other->body;
      if (!c.articles) continue;
      auto own_article = Exchange(first->port, RequestText("GET", "/en/about"));
      auto other_article = Exchange(second->port, RequestText("GET", "/en/about"));
      ASSERT_TRUE(own_article && other_article);
      EXPECT_TRUE(Contains(own_article->body, "A page with a text per language."))
          << own_article->body;
      EXPECT_TRUE(Contains(other_article->body, "Text of the other share.")) << other_article->body;
      auto gone = Exchange(second->port, RequestText("GET", "/en/reisen"));
      ASSERT_TRUE(gone);
      EXPECT_EQ(gone->status, 404);
    }
    // The markdown sites' watchers and pictures keep their own keys under the same prefixes.
    std::regex key("(" + c.prefix +
                   ")(webdav:(readdir|read|stat):.*|mirror:(lease|version|confirmed)|pictures:("
                   "probe|variant):.*)");
    std::set<std::string> prefixes;
    for (const std::string& k : keys()) {
      std::smatch match;
      if (!std::regex_match(k, match, key)) {
        ADD_FAILURE() << "key " << k;
        continue;
      }
      prefixes.insert(match[1]);
    }
    // One prefix would mean that the sites share their keys, or that one of them wrote none.
    EXPECT_EQ(prefixes.size(), 2u);
  }
}

// Without the setting the sample mode's keys are the ones it always wrote.
TEST_F(Sites, WithoutAPrefixTheSampleModesKeysNameOnlyThePath) {
  auto site = StartServer(siteEnv(*first_));
  ASSERT_TRUE(site);
  auto home = Exchange(site->port, RequestText("GET", "/en/"));
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  std::vector<std::string> all = keys();
  // With no keys the loop below would pass without having checked anything.
  EXPECT_FALSE(all.empty());
  for (const std::string& k : all) {
    EXPECT_TRUE(std::regex_match(k, std::regex("webdav:(readdir|read|stat):.*"))) << k;
  }
  // EXISTS replies with how many of the named keys are present, so "2" stands for both.
  EXPECT_EQ(valkey_->Cli({"EXISTS", "webdav:readdir:/", "webdav:read:/about/index.en.md"}), "2");
}

}  // namespace
}  // namespace tavelin::e2e
