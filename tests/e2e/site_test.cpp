/*
 * Drives a running server over HTTP against a share of markdown pages and checks what visitors,
 * crawlers and feed readers get from it. One share, one Valkey server and one server process are
 * started for the suite, so the tests also share the process's log and whatever earlier requests
 * left in the cache. The share and Valkey must be up before the server, because their addresses go
 * into its environment. Tests fetch pages with `get` and search the raw body for exact markup;
 * feeds are also handed to a Python script for an independent reading.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

// Absolute addresses in pages, feeds and the sitemap are expected under this origin, although the
// requests themselves go to a local port.
constexpr std::string_view kOrigin = "https://www.tavelin.de";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The markdown site of tests/fixtures/site with its admin port: the site file, a page in German
// only, one in both languages, a draft and a folder without text.
class AuthorSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    share_ = fixtures::OwnShare::Start(TAVELIN_SITE_TREE);
    valkey_ = fixtures::ValkeyServer::Start();
    // Without both helpers there is nothing to configure the server with. Leaving `server_` empty
    // is enough, since SetUp reports the missing piece for each test.
    if (!share_ || !valkey_) return;
    // The port is picked before the start because the server learns it from ADMIN_ADDR; it stays
    // in a static member so that tests can reach the admin pages later.
    admin_port_ = FreePort();
    const fixtures::Share& share = share_->share();
    server_ = StartServer({{"WEBDAV_URL", share.url},
                           {"WEBDAV_USER", share.user},
                           {"TEST_PW", share.password},
                           {"VALKEY_ADDR", valkey_->Address()},
                           {"PAGE_CONTENT", "markdown"},
                           {"ADMIN_ADDR", "127.0.0.1:" + std::to_string(admin_port_)}});
  }
  static void TearDownTestSuite() {
    // The server goes first, as it is the one that uses the other two. After a failed start the
    // members may be empty, and reset does nothing then.
    server_.reset();
    share_.reset();
    valkey_.reset();
  }
  // The helpers are checked before the server: if one is missing the server was not started
  // either, and the message should name the cause. A fatal failure here keeps the test body from
  // running, so tests may use `server_` unchecked.
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    ASSERT_TRUE(server_) << "the server did not start";
  }

  // Port 0 stands for the site's own port. An empty result means no response was had, so callers
  // assert on it before reading the status or body.
  static std::optional<Response> get(std::string_view target, uint16_t port = 0) {
    return Exchange(port ? port : server_->port, RequestText("GET", target));
  }

  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
  static inline std::optional<RunningServer> server_;
  static inline uint16_t admin_port_ = 0;
};

TEST_F(AuthorSite, APageInOneLanguageIsShownInTheOtherWithItsOwnLanguageAndANote) {
  auto page = get("/en/berge");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string& body = page->body;
  EXPECT_TRUE(contains(body, "<html lang=\"en\">")) << body;
  // The frame is English and the text German, so the article has to carry its own language, for
  // example for screen readers.
  EXPECT_TRUE(contains(body, "<article lang=\"de\"")) << body;
  EXPECT_TRUE(contains(body, "This page is only available in German.")) << body;
  // The front matter's title stands in for the missing heading; its date is shown.
  EXPECT_TRUE(contains(body, ">Berge</h1>")) << body;
  EXPECT_TRUE(contains(body, "<time datetime=\"2024-05-01\">May 1, 2024</time>")) << body;
  // Only the German address is named as the page's.
  std::string own = std::string(kOrigin) + "/de/berge";
  // The request was for /en/berge, yet the canonical link must give /de/berge, or search engines
  // would index the German text twice.
  EXPECT_TRUE(contains(body, "<link rel=\"canonical\" href=\"" + own + "\">")) << body;
  EXPECT_TRUE(contains(body, "hreflang=\"de\" href=\"" + own + "\">")) << body;
  // The search includes the origin, so it rules out an absolute English alternate without
  // objecting to a relative link that switches the language.
  EXPECT_FALSE(contains(body, "hreflang=\"en\" href=\"" + std::string(kOrigin))) << body;

  auto german = get("/de/berge");
  ASSERT_TRUE(german);
  EXPECT_EQ(german->status, 200);
  // Frame and text now share a language, so the article needs no attribute of its own.
  EXPECT_FALSE(contains(german->body, "<article lang=")) << german->body;
  EXPECT_TRUE(contains(german->body, "<time datetime=\"2024-05-01\">1. Mai 2024</time>"));
  // Its link to another page keeps the visitor's language.
  EXPECT_TRUE(contains(german->body, "href=\"/de/meer\"")) << german->body;
}

TEST_F(AuthorSite, AnyOtherPathBelowALanguageIsTheNotFoundPage) {
  // `title` is compared for 404 answers alone, so the case expecting 200 leaves it empty.
  struct Case {
    std::string target;
    int status;
    std::string title;
  };
  for (const Case& c :
       {Case{"/de/x/y", 404, "Seite nicht gefunden"},
        Case{"/en/berge/gipfel", 404, "Page not found"},
        Case{"/de/entwurf", 404, "Seite nicht gefunden"}, Case{"/de/css/output.css", 200, ""}}) {
    SCOPED_TRACE(c.target);
    auto answer = get(c.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The stylesheet is the counterexample: a static file below a language prefix is still served,
    // and the checks for the error page don't apply to it.
    if (c.status != 404) continue;
    EXPECT_EQ(answer->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(contains(answer->body, "<title>" + c.title + "</title>")) << answer->body;
    // In the site's frame: its name and footer.
    EXPECT_TRUE(contains(answer->body, ">Probeseite</a>")) << answer->body;
    EXPECT_TRUE(contains(answer->body, "<footer")) << answer->body;
  }
}

TEST_F(AuthorSite, TheHomePageTakesTheSiteFileAndTellsWhatItLeavesOutOnce) {
  // The second round shows that the page stays the same and gives the server a chance to repeat
  // its warning, which the count below would catch.
  for (int i = 0; i < 2; ++i) {
    auto home = get("/de/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_TRUE(contains(home->body, "<title>Probeseite</title>")) << home->body;
    EXPECT_TRUE(
        contains(home->body, "<meta name=\"description\" content=\"Eine Seite zum Prüfen.\">"));
    EXPECT_TRUE(contains(home->body, "<h1 class=\"visually-hidden\">Probeseite</h1>"));
    EXPECT_TRUE(contains(home->body, "href=\"mailto:erika@example.org\">Kontakt</a>"));
    EXPECT_TRUE(contains(home->body, "© Erika Muster"));
    EXPECT_TRUE(contains(home->body, "href=\"/de/ohne-text\"")) << home->body;
    EXPECT_FALSE(contains(home->body, "entwurf")) << home->body;
  }
  // The log comes from another process and may lag behind the answer, so the line is awaited
  // before counting. The search starts at 0 because an earlier test or the start-up may already
  // have caused it.
  ASSERT_TRUE(server_->process->FindLine(LogLine("WARN page left out folder=entwurf reason=draft"),
                                         0, kLineTimeout));
  size_t told = 0;
  for (const std::string& line : server_->process->Lines()) {
    // The bool adds 0 or 1. The count covers the process's whole log, so "once" means once per
    // server run, whatever tests ran before.
    told += contains(line, "WARN page left out");
  }
  EXPECT_EQ(told, 1u);
}

TEST_F(AuthorSite, TheAdminPortListsEveryFolderShownOrNotAndWhy) {
  auto text = get("/pages", admin_port_);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 200);
  EXPECT_EQ(text->Header("Content-Type"), "text/plain; charset=utf-8");
  // The newline closing the first two entries pins the end of those lines; the last entry has none
  // and leaves open what follows it.
  for (std::string_view line :
       {"berge: shown; de \"Berge\"; en \"Berge\" (text in de)\n", "entwurf: left out: draft\n",
        "ohne-text: shown; de \"ohne-text\" (common or no text)"}) {
    EXPECT_TRUE(contains(text->body, line)) << text->body;
  }

  auto json = get("/pages?format=json", admin_port_);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->Header("Content-Type"), "application/json");
  // Malformed JSON makes parse throw, as does a missing key or a wrong type in the calls below;
  // GoogleTest reports the exception as a failure of this test.
  boost::json::value parsed = boost::json::parse(json->body);
  std::map<std::string, std::string> reasons;
  for (const boost::json::value& entry : parsed.at("pages").as_array()) {
    const boost::json::object& folder = entry.as_object();
    // `reason` is looked up just for folders that are not shown, so a shown entry may lack it.
    reasons[std::string(folder.at("folder").as_string())] =
        folder.at("shown").as_bool() ? "shown" : std::string(folder.at("reason").as_string());
  }
  // Comparing whole maps also fails on a missing or an additional folder. The parentheses around
  // the expected map keep the preprocessor from splitting the macro's arguments at its commas.
  EXPECT_EQ(
      reasons,
      (std::map<std::string, std::string>{
          {"berge", "shown"}, {"entwurf", "draft"}, {"meer", "shown"}, {"ohne-text", "shown"}}));
}

// lastmod from the front matter (updated, else date); a page only once per language it has.
TEST_F(AuthorSite, TheSitemapDatesPagesByTheirFrontMatter) {
  auto sitemap = get("/sitemap.xml");
  ASSERT_TRUE(sitemap);
  EXPECT_EQ(sitemap->status, 200);
  std::string loc = "<url><loc>" + std::string(kOrigin);
  // The two texts of "meer" have different dates, which shows that lastmod is taken per language
  // and not per folder.
  for (std::string_view entry : {"/de/meer</loc><lastmod>2024-07-15</lastmod>",
                                 "/en/meer</loc><lastmod>2024-06-01</lastmod>",
                                 "/de/berge</loc><lastmod>2024-05-01</lastmod>"}) {
    EXPECT_TRUE(contains(sitemap->body, loc + std::string(entry))) << entry << sitemap->body;
  }
  // /en/berge answers with 200, but its text is German, so listing it would offer the same text
  // under two addresses.
  EXPECT_FALSE(contains(sitemap->body, "/en/berge</loc>")) << sitemap->body;
  EXPECT_FALSE(contains(sitemap->body, "entwurf")) << sitemap->body;
}

// Reads a feed with feedparser: "bozo <0|1>", then "<link>" of every entry, one a line.
std::vector<std::string> parseFeed(const std::string& feed) {
  // The name is fixed, so a later call overwrites the file of the one before.
  std::string path = ::testing::TempDir() + "feed.xml";
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path) << feed;
  // The first two lines are the bozo flag, 0 for a well-formed feed, and the title; then comes a
  // line per entry with link and updated time, parted by a space.
  constexpr std::string_view kScript =
      "import feedparser, sys\n"
      "d = feedparser.parse(sys.argv[1])\n"
      "print('bozo', int(d.bozo), file=sys.stderr)\n"
      "print('title', d.feed.title, file=sys.stderr)\n"
      "for e in d.entries: print(e.link, e.updated, file=sys.stderr)\n";
  auto script = Process::Start("/usr/bin/python3", {"-c", std::string(kScript), path}, {});
  // A missing module, an exception in the script or a time-out becomes a one-line result, which
  // then shows up in the caller's comparison.
  if (!script || script->WaitExit(10s) != 0) return {"python3 feedparser failed"};
  return script->Lines();
}

TEST_F(AuthorSite, EachLanguagesFeedReadsAsAtomWithLinksThatAnswer) {
  struct Case {
    std::string language;
    std::vector<std::string> parsed;
  };
  std::string de = std::string(kOrigin) + "/de/", en = std::string(kOrigin) + "/en/";
  // The expected order puts the newer "meer" before "berge". The English feed links to /en/berge
  // although the sitemap leaves that address out.
  const Case cases[] = {
      {"de",
       {"bozo 0", "title Probeseite", de + "meer 2024-07-15T00:00:00Z",
        de + "berge 2024-05-01T00:00:00Z"}},
      {"en",
       {"bozo 0", "title Probeseite", en + "meer 2024-06-01T00:00:00Z",
        en + "berge 2024-05-01T00:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto feed = get("/" + c.language + "/feed.xml");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->status, 200);
    EXPECT_EQ(feed->Header("Content-Type"), "application/atom+xml; charset=utf-8");
    EXPECT_EQ(parseFeed(feed->body), c.parsed);
    // The text's addresses are absolute.
    EXPECT_TRUE(contains(feed->body, "src=&#34;" + std::string(kOrigin) + "/images/"))
        << feed->body;
    EXPECT_FALSE(contains(feed->body, "src=&#34;/")) << feed->body;
    // Starts at 2 to skip the bozo and title lines.
    for (size_t i = 2; i < c.parsed.size(); ++i) {
      std::string link = c.parsed[i].substr(kOrigin.size(), c.parsed[i].find(' ') - kOrigin.size());
      auto entry = get(link);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->status, 200) << link;
    }
    auto page = get("/" + c.language + "/meer");
    ASSERT_TRUE(page);
    EXPECT_TRUE(contains(page->body, "type=\"application/atom+xml\" title=\"Probeseite\" href=\"/" +
                                         c.language + "/feed.xml\">"))
        << page->body;
  }
}

// The share previews of a page and the home page, every address absolute.
TEST_F(AuthorSite, OpenGraphTagsNameThePageWithAbsoluteAddresses) {
  struct Case {
    std::string target;
    std::vector<std::string> tags;
  };
  // Expected tags begin right after this prefix, with the property's name.
  std::string meta = "<meta property=\"";
  // Image addresses stop at /pictures/, leaving the rest of the path open. For /en/berge the url
  // is the German page while the locale stays that of the frame, and the home page's url has no
  // trailing slash.
  const Case cases[] = {
      {"/de/meer",
       {"og:title\" content=\"Meer\">", "og:description\" content=\"Wellen und Wind.\">",
        "og:type\" content=\"article\">",
        "og:url\" content=\"" + std::string(kOrigin) + "/de/meer\">",
        "og:locale\" content=\"de_DE\">", "og:locale:alternate\" content=\"en_US\">",
        "og:image\" content=\"" + std::string(kOrigin) + "/pictures/",
        "article:published_time\" content=\"2024-06-01\">"}},
      {"/en/berge",
       {"og:type\" content=\"article\">",
        "og:url\" content=\"" + std::string(kOrigin) + "/de/berge\">",
        "og:locale\" content=\"en_US\">",
        "og:image\" content=\"" + std::string(kOrigin) + "/pictures/"}},
      {"/en/",
       {"og:title\" content=\"Probeseite\">", "og:type\" content=\"website\">",
        "og:url\" content=\"" + std::string(kOrigin) + "/en\">",
        "og:locale:alternate\" content=\"de_DE\">"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto page = get(c.target);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const std::string& tag : c.tags) EXPECT_TRUE(contains(page->body, meta + tag)) << tag;
    // This tag uses `name` instead of `property`, so it can't go through the prefix above.
    EXPECT_TRUE(
        contains(page->body, "<meta name=\"twitter:card\" content=\"summary_large_image\">"));
  }
}

}  // namespace
}  // namespace tavelin::e2e
