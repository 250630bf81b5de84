/*
 * Starts real servers and checks over HTTP what the markdown site sends: articles, page heads,
 * boosted answers, not-found pages and the sitemap, with their cache headers. The MarkdownSite
 * tests share one server, share and Valkey server, started once for the suite, and only read from
 * them. A test that counts share requests therefore takes its own baseline from the access log.
 * The remaining tests start servers of their own, to see pages fail without a share and to see how
 * PAGE_CONTENT chooses between the markdown site and the sample page.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/files.h"

namespace tavelin::e2e {
namespace {

// Canonical links, language links and the sitemap must start with this origin even though the
// tests reach the server at 127.0.0.1.
constexpr std::string_view kOrigin = "https://www.tavelin.de";

std::vector<EnvChange> shareEnv(const fixtures::Share& share) {
  return {{"WEBDAV_URL", share.url}, {"WEBDAV_USER", share.user}, {"TEST_PW", share.password}};
}

// Computes the address from the path in the share instead of reading it from a page. It has no
// language; the caller puts one such as "/de" in front.
std::string imageAddress(std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return "/images/" + uid.value();
}

// A pattern of the address of the picture at path in file ("640.avif"), of any version.
std::string pictureAddress(std::string_view path, std::string_view file) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  std::string pattern = "/pictures/[0-9a-f]{12}/" + uid.value() + "/";
  // Only the dot is escaped, so "1.jpg" becomes "1\.jpg"; a file name with other special
  // characters of a regular expression would need more.
  for (char c : file) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
  return pattern;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, std::string_view part) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count as well: "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The site's own pages from a share and a Valkey server of the suite's own, so that the share's
// access log holds this suite's requests only.
class MarkdownSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    share_ = fixtures::OwnShare::Start();
    valkey_ = fixtures::ValkeyServer::Start();
    // Leaves server_ empty without failing here; SetUp reports which part is missing before a test
    // can dereference it.
    if (!share_ || !valkey_) return;
    std::vector<EnvChange> env = shareEnv(share_->share());
    env.emplace_back("VALKEY_ADDR", valkey_->Address());
    env.emplace_back("PAGE_CONTENT", "markdown");
    // The share's log holds the visitors' requests alone.
    env.emplace_back("SHARE_POLL", "0");
    server_ = StartServer(env);
  }
  static void TearDownTestSuite() {
    // The server goes first, since it uses the share and the cache.
    server_.reset();
    share_.reset();
    valkey_.reset();
  }
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    ASSERT_TRUE(server_) << "the server did not start";
  }

  // Relies on SetUp having checked server_. Extra header lines must each end in CRLF.
  static std::optional<Response> get(std::string_view target, std::string_view headers = "") {
    return Exchange(server_->port, RequestText("GET", target, headers));
  }
  static std::string shareFile(std::string_view path) {
    return support::ReadFile(share_->share().tree + std::string(path));
  }

  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
  static inline std::optional<RunningServer> server_;
};

TEST_F(MarkdownSite, ArticleIsTheFilesTextUnderItsCoverWithItsImagesAndLinks) {
  struct Case {
    std::string_view language, title, text, link;
  };
  // Both languages are asked for the same page name, so the differing titles, texts and link
  // targets show that the language in the address selects the content.
  for (const Case& c : {Case{"de", "Reisen", "Ein Blick über den Rhein.", "/de/about"},
                        Case{"en", "Travels", "A view across the Rhine.", "/en/about"}}) {
    SCOPED_TRACE(c.language);
    auto response = get("/" + std::string(c.language) + "/reisen");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Cache-Control"), "public, max-age=0, must-revalidate");
    const std::string& html = response->body;
    EXPECT_TRUE(contains(html, "<p>" + std::string(c.text) + "</p>")) << html;
    // The cover's alt text must be the page's title. "[^>]*" cannot cross the end of a tag, so the
    // address, the srcset and the alt text have to belong to one img element.
    EXPECT_TRUE(
        std::regex_search(html, std::regex(pictureAddress("/reisen/cover.gif", "1.jpg") +
                                           "\" srcset=[^>]* alt=\"" + std::string(c.title) + "\"")))
        << html;
    // The path is given as it stands in the share, with spaces and an umlaut; the page shows only
    // the uid made from it.
    EXPECT_TRUE(std::regex_search(
        html, std::regex(pictureAddress("/reisen/img/Blick über den Rhein.png", "3.avif"))))
        << html;
    EXPECT_TRUE(contains(html, "href=\"" + std::string(c.link) + "\"")) << html;
    // Counts "<h1" without the closing bracket, so that a heading with attributes is counted too.
    EXPECT_EQ(count(html, "<h1"), 1u) << "the title heading is shown once: " << html;
    // An image whose path names passwd must not reach the page. The warning looked for after the
    // loop shows that the server met the image and dropped it, not that the article merely lacked
    // one.
    EXPECT_FALSE(contains(html, "passwd")) << html;
    EXPECT_FALSE(contains(html, "picsum")) << html;
  }
  EXPECT_TRUE(
      server_->process->FindLine(LogLine("WARN image dropped ", ".*passwd.*"), 0, kLineTimeout));

  // A picture's original address sends a visitor on to its widest JPEG, which carries none of
  // the camera's metadata.
  auto image = get("/de" + imageAddress("/reisen/img/Blick über den Rhein.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 302);
  std::string variant_address = image->Header("Location").value_or("");
  EXPECT_TRUE(variant_address.starts_with("/pictures/") && variant_address.ends_with(".jpg"))
      << variant_address;
  auto variant = get(variant_address);
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->status, 200);
  EXPECT_EQ(variant->Header("Content-Type"), "image/jpeg");
  // The lifetime is a year, 365 * 86400 = 31536000 seconds. That suits an address with a version
  // in it, as the original's address can redirect to another variant later.
  EXPECT_EQ(variant->Header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(MarkdownSite, HeadNamesThePageAndItsAddresses) {
  // Asked with a trailing slash, while the canonical address expected below has none: both
  // spellings must name one address.
  auto response = get("/en/reisen/");
  ASSERT_TRUE(response);
  const std::string& html = response->body;
  const std::string origin(kOrigin);
  // The x-default link is the address without a language. The script's tag is matched only up to
  // "?v=", which leaves the version open.
  for (const std::string& part : {
           std::string("<html lang=\"en\">"),
           std::string("<title>Travels</title>"),
           std::string("<meta name=\"description\" content=\"A view across the Rhine.\">"),
           "<link rel=\"canonical\" href=\"" + origin + "/en/reisen\">",
           "<link rel=\"alternate\" hreflang=\"de\" href=\"" + origin + "/de/reisen\">",
           "<link rel=\"alternate\" hreflang=\"en\" href=\"" + origin + "/en/reisen\">",
           "<link rel=\"alternate\" hreflang=\"x-default\" href=\"" + origin + "/reisen\">",
           std::string("<script fetchpriority=\"low\" src=\"/js/preload.min.js?v="),
       }) {
    EXPECT_TRUE(contains(html, part)) << part << "\n" << html;
  }
  EXPECT_FALSE(contains(html, "cdn.")) << html;

  // The embedded files the head names are kept for ever under those addresses, and for a day
  // under any other.
  std::smatch marked;
  // The capture is the stylesheet's address with its version, used as the first target below. The
  // raw string needs the delimiter "re" because the pattern itself contains a parenthesis followed
  // by a quote.
  ASSERT_TRUE(std::regex_search(html, marked,
                                std::regex(R"re(href="(/css/output\.css\?v=[0-9a-f]{12})")re")))
      << html;
  // An address without a version, or with one the page did not name, still gets the file with
  // status 200, but for 86400 seconds only. Otherwise a cache could keep the file for a year under
  // an address that does not match it.
  for (auto [target, lifetime] :
       {std::pair{std::string(marked[1]), "public, max-age=31536000, immutable"},
        std::pair{std::string("/css/output.css"), "public, max-age=86400"},
        std::pair{std::string("/css/output.css?v=000000000000"), "public, max-age=86400"}}) {
    SCOPED_TRACE(target);
    auto file = get(target);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->Header("Cache-Control"), lifetime);
  }

  auto home = get("/de/");
  ASSERT_TRUE(home);
  EXPECT_TRUE(contains(home->body, "<title>Tavelin</title>")) << home->body;
  // The home page's canonical address drops the slash as well: "/de/" is named "/de".
  EXPECT_TRUE(contains(home->body, "<link rel=\"canonical\" href=\"" + origin + "/de\">"));
  // The text behind this is "Fish & Chips <3"; unescaped, it could break the attribute or the
  // markup around it.
  EXPECT_TRUE(contains(home->body, "alt=\"Fish &amp; Chips &lt;3\"")) << home->body;
  EXPECT_FALSE(contains(home->body, "_hidden")) << home->body;

  auto preload = get("/js/preload.min.js");
  ASSERT_TRUE(preload);
  EXPECT_EQ(preload->status, 200);
  EXPECT_TRUE(contains(preload->body, "preload")) << preload->body.substr(0, 200);

  // The site's own stylesheet: the sample page's and the rules of the rendered text.
  auto stylesheet = get("/css/output.css");
  ASSERT_TRUE(stylesheet);
  // The rules are matched in minified form, with no space before the brace, so a stylesheet built
  // without minifying would fail here. A failure prints the size instead of the whole stylesheet.
  EXPECT_TRUE(contains(stylesheet->body, ".prose .anchor{")) << stylesheet->body.size();
  EXPECT_TRUE(contains(stylesheet->body, ".prose-invert{")) << stylesheet->body.size();
}

// A boosted swap replaces main; the title and the header with the language links of the new
// page come along out of band.
TEST_F(MarkdownSite, BoostedAnswerCarriesTitleAndHeader) {
  auto response = get("/de/reisen", "HX-Request: true\r\n");
  ASSERT_TRUE(response);
  const std::string& body = response->body;
  // Matching from the first byte also fixes the order: the title, then the header marked for the
  // out-of-band swap, with nothing before them.
  EXPECT_TRUE(
      body.starts_with("<title>Reisen</title><header id=\"site-header\" "
                       "hx-swap-oob=\"true\""))
      << body;
  // The language link must lead to the same page in the other language, which is why the header
  // has to change with each swap.
  EXPECT_TRUE(contains(body, "href=\"/en/reisen\" hreflang=\"en\"")) << body;
  EXPECT_FALSE(contains(body, "<html")) << body;
  EXPECT_TRUE(contains(body, "Ein Blick über den Rhein.")) << body;
}

// Names that are no page are decided from the cached top listing: the share hears nothing of
// them.
TEST_F(MarkdownSite, NoPageIsNotFoundWithoutAskingTheShare) {
  // Fills the cache with the top listing before the baseline is taken; otherwise the first missing
  // name could itself cause a share request and spoil the count.
  ASSERT_TRUE(get("/de/"));
  size_t before = fixtures::SettledAccessLog(share_->share()).size();
  struct Case {
    std::string_view target, lang, text, headers;
  };
  // Besides plain missing names these are a hidden folder, a file that is no page, and "Grüße"
  // percent-encoded, which is only the beginning of the real page name "Grüße aus Köln" and must
  // not match it. The last case repeats a missing page as a boosted request.
  const Case cases[] = {
      {"/de/missing", "de", "Seite nicht gefunden", ""},
      {"/en/missing", "en", "Page not found", ""},
      {"/de/_hidden", "de", "Seite nicht gefunden", ""},
      {"/en/notes.txt", "en", "Page not found", ""},
      {"/de/Gr%C3%BC%C3%9Fe", "de", "Seite nicht gefunden", ""},
      {"/en/missing", "en", "Page not found", "HX-Request: true\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.headers));
    auto response = get(c.target, c.headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->Header("Cache-Control"), "no-store");
    EXPECT_EQ(response->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(contains(response->body, c.text)) << response->body;
    // Compares two truths: the full document is expected exactly when no extra header was sent,
    // and the boosted request must get its message without an html element.
    EXPECT_EQ(contains(response->body, "<html lang=\"" + std::string(c.lang) + "\">"),
              c.headers.empty())
        << response->body;
    EXPECT_FALSE(contains(response->body, "Hidden")) << response->body;
  }
  std::vector<std::string> log = fixtures::SettledAccessLog(share_->share());
  // An unchanged length means that none of the six requests reached the share. On failure the last
  // entry of the log is printed as a hint at the culprit.
  EXPECT_EQ(log.size(), before) << log.back();
}

TEST_F(MarkdownSite, SitemapListsEveryPageInBothLanguages) {
  auto response = get("/sitemap.xml");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("Content-Type"), "application/xml; charset=utf-8");
  const std::string& xml = response->body;
  const std::string origin(kOrigin);
  // Names stand as the sitemap writes them, percent-encoded, so the space is %20. They go into the
  // pattern unescaped, so a name added here must hold no special characters of a regular
  // expression.
  for (std::string_view page : {"/about", "/reisen", "/Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln"}) {
    for (std::string_view language : {"de", "en"}) {
      SCOPED_TRACE(std::string(language) + std::string(page));
      // Matches a whole entry, so the order of its elements counts. The German and the English
      // entry of a page must each carry the same three alternate links, including the one to
      // itself, and a time of change in UTC.
      std::regex entry("<url><loc>" + origin + "/" + std::string(language) + std::string(page) +
                       "</loc><lastmod>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</lastmod>"
                       "<xhtml:link rel=\"alternate\" hreflang=\"de\" href=\"" +
                       origin + "/de" + std::string(page) +
                       "\"/><xhtml:link rel=\"alternate\" hreflang=\"en\" href=\"" + origin +
                       "/en" + std::string(page) +
                       "\"/><xhtml:link rel=\"alternate\" hreflang=\"x-default\" href=\"" + origin +
                       std::string(page) + "\"/></url>");
      EXPECT_TRUE(std::regex_search(xml, entry)) << xml;
    }
  }
  EXPECT_TRUE(contains(xml, "<url><loc>" + origin + "/de</loc>")) << xml;
  EXPECT_FALSE(contains(xml, "hidden")) << xml;
  EXPECT_FALSE(contains(xml, "notes.txt")) << xml;

  auto robots = get("/robots.txt");
  ASSERT_TRUE(robots);
  // Compared as a whole, so an additional rule or a relative sitemap address would fail.
  EXPECT_EQ(robots->body, "User-agent: *\nAllow: /\n\nSitemap: " + origin + "/sitemap.xml\n");
}

// Without the share and without a cache every page is a short error page, kept by no cache.
TEST(MarkdownShareFailure, PagesAreErrorPagesThatNoCacheKeeps) {
  // No share and no Valkey address is set, so there is neither a source to read nor a kept copy to
  // fall back on.
  auto server = StartServer({{"PAGE_CONTENT", "markdown"}});
  ASSERT_TRUE(server);
  for (std::string_view target : {"/de/reisen", "/en/", "/sitemap.xml"}) {
    SCOPED_TRACE(target);
    auto response = Exchange(server->port, RequestText("GET", target));
    ASSERT_TRUE(response);
    // The answer is 500 and not 404, because a share that cannot be read says nothing about
    // whether the page exists. With no-store the error does not outlive its cause in a cache.
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->Header("Cache-Control"), "no-store");
  }
  auto page = Exchange(server->port, RequestText("GET", "/en/reisen"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(contains(page->body, "<title>Error</title>")) << page->body;
  EXPECT_TRUE(contains(page->body, "This page cannot be shown right now.")) << page->body;
}

// PAGE_CONTENT unset, empty, "sample" or unknown: the sample page, the same bytes each time, and
// the robots file and routes of before.
TEST(PageContentSetting, EveryValueButMarkdownGivesTheSamplePage) {
  auto share = fixtures::ShareFromEnv();
  ASSERT_TRUE(share);
  struct Case {
    // An empty optional stands for a variable that is not set, as distinct from one set to an
    // empty text.
    std::optional<std::string> value;
    bool logged;
  };
  std::optional<std::string> reference;
  // "Markdown" with a capital letter counts as unknown, since values are compared with their case.
  // It is the one value here that must be logged.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{"sample", false},
                        Case{"Markdown", true}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    std::vector<EnvChange> env = shareEnv(*share);
    env.emplace_back("PAGE_CONTENT", c.value);
    auto server = StartServer(env);
    ASSERT_TRUE(server);
    // The line is looked for without waiting: it has to be in the log by the time StartServer
    // returns, and the three cases that expect none would only lose time.
    EXPECT_EQ(
        server->process
            ->FindLine(
                LogLine("ERROR invalid setting name=PAGE_CONTENT value=Markdown using=sample"), 0,
                0ms)
            .has_value(),
        c.logged);
    // Joins status and body of all six answers, so one comparison covers pages, a missing page,
    // the robots file, the script and the sitemap.
    std::string pages;
    for (std::string_view target : {"/de/reisen", "/en/", "/de/missing", "/robots.txt",
                                    "/js/preload.min.js", "/sitemap.xml"}) {
      auto response = Exchange(server->port, RequestText("GET", target));
      ASSERT_TRUE(response);
      pages += std::to_string(response->status) + " " + response->body + "\n";
    }
    // Without this check, four runs that failed in the same way would still compare equal.
    EXPECT_TRUE(contains(pages, "This is my page Title")) << pages;
    // The run with the variable unset sets the reference, so the comparison has meaning from the
    // second value on.
    if (!reference) reference = pages;
    EXPECT_EQ(pages, *reference);
  }
}

}  // namespace
}  // namespace tavelin::e2e
