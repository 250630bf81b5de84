/*
 * Runs the server against a WebDAV share and a Valkey server of the suite's own and checks which
 * files of a small page tree it reads, shows and logs. The fixture starts both once; each test
 * then begins with an empty Valkey and starts servers with the settings it is about. What a page
 * shows is taken from its response, what was fetched from the share's access log and Valkey's
 * output counter, and what was logged from the lines of the server process. The log and the
 * counter run on, so a test that wants the cost of certain requests takes the figure before and
 * after them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

// 8 MiB, or 8388608 bytes. The heading of the text below is 9 bytes with its two newlines, so the
// limit less 8 letters brings it to 8388609, the smallest size that is over.
constexpr std::size_t kDefaultLimit = std::size_t{8} << 20;
// The text of /gross/, a byte over the default limit.
const std::string kGrossText = "# Gross\n\n" + std::string(kDefaultLimit - 8, 'g');

// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before this returns. Parent folders are made on the way, which lets makeTree name nested paths
// directly.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Pages whose texts are small, 100 KiB and just over the default limit, and pictures under
// hidden names; the share serves a copy of it.
std::string makeTree() {
  // The process id keeps test programs that run side by side apart; a tree left behind under the
  // same id is cleared first.
  std::filesystem::path tree =
      std::filesystem::temp_directory_path() / ("tavelin-pages-tree-" + std::to_string(getpid()));
  std::filesystem::remove_all(tree);
  writeFile(tree / "about/index.md", "# About\n\nText.\n");
  writeFile(tree / "about/cover.png", "png bytes");
  writeFile(tree / "about/.alt/bild.png", "png bytes");
  // 10 bytes of heading, 102400 letters and a newline make 102411 bytes: over the 64 KiB that one
  // test sets as its limit, far under the default.
  writeFile(tree / "mittel/index.md", "# Mittel\n\n" + std::string(100 * 1024, 'm') + "\n");
  writeFile(tree / "gross/index.md", kGrossText);
  writeFile(tree / "_entwurf/bild.png", "png bytes");
  return tree;
}

// Gives "/de/images/" and the uid for "de". The path is the one inside the share, with its leading
// slash. The hidden-picture test cuts off the first three characters, so the language has to stay
// two letters long.
std::string imageTarget(std::string_view language, std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return "/" + std::string(language) + "/images/" + uid.value();
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The page folders of a share of the suite's own, through a Valkey server of its own: one server
// per test, with the settings it is about.
class PageFolders : public testing::Test {
 protected:
  // Runs once, before the first test. A server that does not start leaves a null pointer, which
  // SetUp then reports for each test.
  static void SetUpTestSuite() {
    std::string tree = makeTree();
    share_ = fixtures::OwnShare::Start(tree);
    std::filesystem::remove_all(tree);
    valkey_ = fixtures::ValkeyServer::Start();
  }
  static void TearDownTestSuite() {
    share_.reset();
    valkey_.reset();
  }
  // A failed ASSERT in SetUp keeps the test body from running, so the tests use both pointers
  // without a check. The flush makes each test begin with nothing cached, whatever ran before it.
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    valkey_->Cli({"FLUSHALL"});
  }

  // Takes the test's own settings by value and adds the addresses and credentials of the suite's
  // servers, so a test names just what it is about.
  static std::optional<RunningServer> start(std::vector<EnvChange> env) {
    const fixtures::Share& share = share_->share();
    env.insert(env.end(), {{"WEBDAV_URL", share.url},
                           {"WEBDAV_USER", share.user},
                           {"TEST_PW", share.password},
                           {"VALKEY_ADDR", valkey_->Address()},
                           // The share's log holds what pages read, not what a watcher does.
                           {"SHARE_POLL", "0"}});
    return StartServer(env);
  }
  static std::optional<Response> get(const RunningServer& server, std::string_view target) {
    return Exchange(server.port, RequestText("GET", target));
  }
  // Valkey's total of bytes sent, which grows from the start of that server, so that the
  // difference of two calls is what matters. The name with its colon is 23 characters long, and
  // stoll stops at the carriage return after the digits. Gives -1 if the line is not there.
  static std::int64_t valkeyBytesOut() {
    std::istringstream stats(valkey_->Cli({"INFO", "stats"}));
    for (std::string line; std::getline(stats, line);) {
      if (line.starts_with("total_net_output_bytes:")) return std::stoll(line.substr(23));
    }
    return -1;
  }
  // The share's requests for path so far.
  static std::size_t shareRequests(std::string_view path) {
    std::size_t n = 0;
    for (const std::string& line : fixtures::SettledAccessLog(share_->share())) {
      n += line.ends_with(path);
    }
    return n;
  }
  // Counts in a copy of the lines read so far and does not wait for more. Callers first wait for
  // one such line with FindLine, or a line still in the pipe would be missed.
  static std::size_t linesWith(Process& process, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& line : process.Lines()) n += contains(line, part);
    return n;
  }

  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
};

TEST_F(PageFolders, AContentFileOverTheDefaultLimitIsLeftOutUnread) {
  auto server = start({});
  ASSERT_TRUE(server);
  // This first request fills Valkey, so the bytes counted around the second one are those of a
  // home page served with a filled cache.
  ASSERT_TRUE(get(*server, "/de/"));
  auto before = valkeyBytesOut();
  auto home = get(*server, "/de/");
  auto moved = valkeyBytesOut() - before;
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
  EXPECT_TRUE(contains(home->body, ">About</h2>")) << home->body;
  EXPECT_TRUE(contains(home->body, ">Mittel</h2>")) << home->body;
  EXPECT_FALSE(contains(home->body, "Gross")) << home->body;
  // Listings and the texts' first bytes, not the large one.
  EXPECT_LT(moved, 512 * 1024);

  // Asked for by its own address, the page fails with an empty body, while the page of 100 KiB
  // beside it is still served.
  auto page = get(*server, "/de/gross");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 500);
  EXPECT_EQ(page->body, "");
  auto mittel = get(*server, "/en/mittel");
  ASSERT_TRUE(mittel);
  EXPECT_EQ(mittel->status, 200);

  // Neither the share's log nor a key in Valkey shows a read of the large text: it was turned down
  // by its size, before any of it was fetched.
  EXPECT_EQ(shareRequests("/gross/index.md"), 0u);
  EXPECT_EQ(valkey_->Cli({"KEYS", "*read:*gross/index.md"}), "");
  EXPECT_TRUE(
      server->process->FindLine(LogLine("WARN content file too large path=/gross/index.md size=" +
                                        std::to_string(kGrossText.size())),
                                0, kLineTimeout));
  // One warning for the file, although several requests came upon it. FindLine above has already
  // waited for it, so the count does not run ahead of the log.
  EXPECT_EQ(linesWith(*server->process, "WARN content file too large"), 1u);
  EXPECT_EQ(linesWith(*server->process,
                      "ERROR could not open path path=gross "
                      "err=\"content file too large\""),
            2u);
}

// With 64 KiB, or 65536 bytes, the text of /mittel/ is now over the limit as well, and the small
// one of /about/ stays under it. Each mode gets a server of its own and an empty Valkey, so
// neither sees what the other cached or logged.
TEST_F(PageFolders, TheLimitIsASettingOfBothModes) {
  struct Case {
    std::string mode;
    int status;
    std::string page_text;  // what the failed page says; "" for an empty body
  };
  // The markdown site leaves such a page out, told in its log, as one the author can mend.
  for (const Case& c :
       {Case{"sample", 500, ""}, Case{"markdown", 404, "Unter dieser Adresse gibt es keine"}}) {
    SCOPED_TRACE(c.mode);
    valkey_->Cli({"FLUSHALL"});
    auto server = start({{"PAGE_CONTENT", c.mode}, {"CONTENT_LIMIT", "64KiB"}});
    ASSERT_TRUE(server);
    auto home = get(*server, "/de/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_TRUE(contains(home->body, "About")) << home->body;
    EXPECT_FALSE(contains(home->body, "Mittel")) << home->body;
    EXPECT_FALSE(contains(home->body, "Gross")) << home->body;
    for (std::string_view target : {"/de/mittel", "/de/gross"}) {
      SCOPED_TRACE(target);
      auto page = get(*server, target);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->status, c.status);
      // An empty page_text needs a comparison of its own, since contains() finds an empty string
      // in any body.
      if (c.page_text.empty()) {
        EXPECT_EQ(page->body, "");
      } else {
        EXPECT_TRUE(contains(page->body, c.page_text)) << page->body;
        EXPECT_EQ(page->Header("Cache-Control"), "no-store");
      }
    }
    if (c.mode == "markdown") {
      // A page that is left out must be gone from the sitemap too, or it would list an address
      // that answers 404.
      auto sitemap = get(*server, "/sitemap.xml");
      ASSERT_TRUE(sitemap);
      EXPECT_EQ(sitemap->status, 200);
      EXPECT_TRUE(contains(sitemap->body, "/de/about</loc>")) << sitemap->body;
      EXPECT_FALSE(contains(sitemap->body, "mittel")) << sitemap->body;
    }
    ASSERT_TRUE(
        server->process->FindLine(LogLine("WARN content file too large ", ".*"), 0, kLineTimeout));
    // Two files are over this limit, yet one warning is expected in all, which is why the line
    // waited for above leaves the path open.
    EXPECT_EQ(linesWith(*server->process, "WARN content file too large"), 1u);
  }
  EXPECT_EQ(shareRequests("/mittel/index.md"), 0u);
}

// A value that is refused is logged and 8 MiB is used instead. The two pages bracket the limit in
// force: 102411 bytes pass and 8388609 do not. The wait of 0 ms looks at the lines just once, so
// the error has to be there by the time start returns.
TEST_F(PageFolders, ALimitThatIsNoPositiveSizeIsTheDefault) {
  for (std::string value : {"0", "8MB", "-1", "1.5MiB"}) {
    SCOPED_TRACE(value);
    auto server = start({{"CONTENT_LIMIT", value}});
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->process->FindLine(
        LogLine("ERROR invalid setting name=CONTENT_LIMIT value=" + value + " using=8MiB"), 0,
        0ms));
    auto mittel = get(*server, "/de/mittel");
    ASSERT_TRUE(mittel);
    EXPECT_EQ(mittel->status, 200);
    auto gross = get(*server, "/de/gross");
    ASSERT_TRUE(gross);
    EXPECT_EQ(gross->status, 500);
  }
}

// In the site's own pages the address of a picture under a hidden name answers as a page that is
// not there; elsewhere the picture is served as ever.
TEST_F(PageFolders, HiddenPicturesAreNotFoundWithoutAskingTheShare) {
  auto site = start({{"PAGE_CONTENT", "markdown"}});
  ASSERT_TRUE(site);
  // The home page is loaded before the log is measured, so that what the site reads for it is not
  // counted against the requests below.
  ASSERT_TRUE(get(*site, "/de/"));
  std::size_t asked = fixtures::SettledAccessLog(share_->share()).size();
  for (std::string_view language : {"de", "en"}) {
    // The answer for an address that was never there is the yardstick: a hidden picture must match
    // it in status, headers and body, or the difference would tell that the picture exists.
    auto missing = get(*site, "/" + std::string(language) + "/missing");
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->status, 404);
    for (std::string_view path : {"/_entwurf/bild.png", "/about/.alt/bild.png"}) {
      SCOPED_TRACE(std::string(language) + std::string(path));
      std::string target = imageTarget(language, path);
      auto hidden = get(*site, target);
      ASSERT_TRUE(hidden);
      EXPECT_EQ(hidden->status, 404);
      EXPECT_EQ(hidden->Header("Cache-Control"), missing->Header("Cache-Control"));
      EXPECT_EQ(hidden->Header("Content-Type"), missing->Header("Content-Type"));
      // The same page but for the address in its language links.
      std::string body = hidden->body;
      // substr(3) drops "/de" or "/en", because the links to the other languages carry the same
      // rest of the address. "/missing" does not contain the text searched for, so each round
      // removes one match and the loop ends.
      for (size_t at; (at = body.find(target.substr(3))) != std::string::npos;) {
        body.replace(at, target.size() - 3, "/missing");
      }
      EXPECT_EQ(body, missing->body);
    }
  }
  // Must stay ahead of the request for the cover, which may read from the share.
  EXPECT_EQ(fixtures::SettledAccessLog(share_->share()).size(), asked);
  auto cover = get(*site, imageTarget("de", "/about/cover.png"));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->status, 200);

  // The same file under its hidden name is served without the markdown setting, so the 404 above
  // comes from the mode and not from a picture that cannot be read.
  auto sample = start({});
  ASSERT_TRUE(sample);
  auto served = get(*sample, imageTarget("de", "/_entwurf/bild.png"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "png bytes");
}

}  // namespace
}  // namespace tavelin::e2e
