/*
 * Runs the page service against a fake share and checks the headers, pages, folder lists and
 * errors it gives, the calls that reach the store and the lines it logs. A test fills a FakeFS,
 * builds a Service over it with New, and runs each coroutine to completion with RunToEnd before
 * looking at the result. Some tests put a small FS wrapper between the two, to delay listings,
 * note reads or cancel the request midway. New itself lists the top of the share and logs it, so
 * tests that count calls or log lines must allow for what it adds. The file system and its wrapper
 * are declared before the Service and so outlive it.
 */
#include "internal/components/page/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "internal/components/images/uid.h"
#include "internal/components/translate/context_key.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/settings/settings.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"

namespace tavelin::page {
namespace {

using coro::RunToEnd;
using support::FakeFS;
using support::LogCapture;

// The language is stored as a std::string. A value of another type under the same key counts as no
// language, as the case with 42 further down shows.
context::Context withLanguage(std::string language) {
  return context::Context().WithValue(translate::kLanguageKey, std::move(language));
}

// The two sites the server sets the service up for, and the page call each makes.
enum class Site { kSample, kMarkdown };

// Both sites get the same content limit unless a test passes its own; they differ in whether a
// hidden file may be a cover.
Options optionsOf(Site site, std::size_t content_limit = kDefaultContentLimit) {
  return {.content_limit = content_limit,
          .covers = site == Site::kMarkdown ? images::HiddenFiles::kRefused
                                            : images::HiddenFiles::kServed};
}

// Lets a test run the same checks on both sites. The service is held by reference, so it must live
// until the coroutine has ended, while the context and uid are copies of its own.
boost::asio::awaitable<Result<Page>> pageOf(const Service& service, Site site, context::Context ctx,
                                            std::string uid) {
  if (site == Site::kSample) co_return co_await service.GetSamplePage(ctx, std::move(uid));
  Result<SitePage> page = co_await service.GetSitePage(ctx, std::move(uid));
  if (!page.ok()) co_return page.error();
  // Keeps only the Page part of the SitePage, so that both branches return the same type.
  co_return static_cast<Page>(std::move(page).value());
}

// The one header GetPages gives for a share that holds only folder /P/, or nothing when the page
// was left out.
std::optional<PageHeader> onlyPage(FakeFS& fs, const context::Context& ctx) {
  // A failed GetPages is recorded by the EXPECT and then returned as nothing, so a case that
  // expects no page still fails in that event. ASSERT cannot be used here, because it returns
  // without a value.
  Service service = RunToEnd(New(fs));
  Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(ctx));
  EXPECT_TRUE(pages.ok()) << pages.error().Message();
  if (!pages.ok() || pages->empty()) return std::nullopt;
  EXPECT_EQ(pages->size(), 1u);
  return pages->front();
}

// One content file and the title it must give. Without a title the page is missing from the list,
// and asking for it directly is an error.
struct TitleCase {
  std::string name;
  std::string content;
  std::optional<std::string> title;
};

TEST(PageTitle, FirstLevelOneHeadingOfTheContentFile) {
  // The whitespace after the hash may run over line feeds, and the title needs at least one
  // character that is not a line feed. In "#  \n" the whitespace first takes both spaces and the
  // line feed, finds nothing left for the title, and gives back characters until the second space
  // can be the title. In "# \nReal title\n" it crosses the line feed instead, and the next line
  // becomes the title.
  const std::vector<TitleCase> cases = {
      {"space", "# Title\n", "Title"},
      {"tab", "#\tTitle\n", "Title"},
      {"no line feed at the end", "# Title", "Title"},
      {"level two", "## Title\n", std::nullopt},
      {"no whitespace", "#Title\n", std::nullopt},
      {"not at line start", "text # Title\n", std::nullopt},
      {"lone hash takes the next line", "#\n   Next line\n", "Next line"},
      {"hash and space take the next line", "# \nReal title\n", "Real title"},
      {"trailing spaces and carriage return kept", "# Title  \r\n", "Title  \r"},
      {"whitespace gives up one space", "#  \n", " "},
      {"first heading wins", "# First\n# Second\n", "First"},
      {"level two skipped for a later level one", "## Intro\ntext\n# Main\n", "Main"},
      {"later line", "intro\n\n# Late\n", "Late"},
      {"byte-order mark hides the heading", "\xEF\xBB\xBF# Title\n", std::nullopt},
      {"bytes that are not UTF-8 kept", "# Caf\xE9 \xFF\n", "Caf\xE9 \xFF"},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.AddDir("/P/");
    fs.AddFile("/P/index.md", "text/markdown", c.content);
    std::optional<PageHeader> header = onlyPage(fs, withLanguage("de"));
    if (c.title) {
      ASSERT_TRUE(header);
      EXPECT_EQ(header->Title, *c.title);
      EXPECT_EQ(header->UID, "P");
    } else {
      EXPECT_FALSE(header);
      // The list leaves such a page out without saying why to its caller; the direct call gives
      // the reason.
      Result<Page> page = RunToEnd(RunToEnd(New(fs)).GetSamplePage(withLanguage("de"), "P"));
      ASSERT_FALSE(page.ok());
      // The error carries more text than ErrMalFormedInput alone, so it is matched with Is, and
      // its whole message is checked separately.
      EXPECT_TRUE(errors::Is(page.error(), ErrMalFormedInput));
      EXPECT_EQ(page.error().Message(), "mal formed input: no matches for title");
    }
  }
}

// The order of files matters: they are added to the share in this order, and the choice between
// several candidates depends on it.
struct ContentCase {
  std::string name;
  std::vector<std::string> files;
  context::Context ctx;
  // The file whose title the page gets, or nothing when no file qualifies.
  std::optional<std::string> chosen;
};

TEST(PageContentFile, LanguageFileReplacesTheCommonOne) {
  // A name counts by its parts between dots. Two parts ending in "md" make a common file, and
  // three parts make a language file when the middle one equals the language. The first common
  // file wins, but every matching language file replaces the choice so far: a.md and b.md give
  // a.md, while a.de.md and b.de.md give b.de.md. A missing language acts as an empty one, which
  // is why "index..md" matches it. Case counts in both the extension and the language.
  const std::vector<ContentCase> cases = {
      {"language file after", {"index.md", "index.de.md"}, withLanguage("de"), "index.de.md"},
      {"language file before", {"index.de.md", "index.md"}, withLanguage("de"), "index.de.md"},
      {"other language", {"index.md", "index.de.md"}, withLanguage("en"), "index.md"},
      {"first common file", {"a.md", "b.md"}, withLanguage("de"), "a.md"},
      {"last language file", {"a.de.md", "b.de.md"}, withLanguage("de"), "b.de.md"},
      {"empty first part", {".md"}, withLanguage("de"), ".md"},
      {"four parts never", {"notes.draft.x.md", "index.md"}, withLanguage("de"), "index.md"},
      {"wrong middle part", {"notes.draft.md"}, withLanguage("de"), std::nullopt},
      {"wrong extension", {"x.md.bak"}, withLanguage("de"), std::nullopt},
      {"upper case", {"INDEX.MD", "index.DE.md"}, withLanguage("de"), std::nullopt},
      {"no language takes empty middle",
       {"index.md", "index..md"},
       context::Context(),
       "index..md"},
      {"language that is not text",
       {"index.md", "index..md"},
       context::Context().WithValue(translate::kLanguageKey, 42),
       "index..md"},
      {"empty middle is no language file", {"index..md"}, withLanguage("de"), std::nullopt},
      {"no dot", {"README"}, withLanguage("de"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.AddDir("/P/");
    // Each file has its own name as its heading, so the title in the header tells which file was
    // chosen.
    for (const auto& file : c.files) fs.AddFile("/P/" + file, "text/markdown", "# " + file);
    std::optional<PageHeader> header = onlyPage(fs, c.ctx);
    if (c.chosen) {
      ASSERT_TRUE(header);
      EXPECT_EQ(header->Title, *c.chosen);
    } else {
      EXPECT_FALSE(header);
      Result<Page> page = RunToEnd(RunToEnd(New(fs)).GetSamplePage(c.ctx, "P"));
      ASSERT_FALSE(page.ok());
      EXPECT_TRUE(errors::Is(page.error(), ErrMalFormedInput)) << page.error().Message();
    }
  }
}

TEST(PageContentFile, EntriesWithoutPathAreNotConsidered) {
  FakeFS fs;
  fs.AddDir("/P/");
  // This entry comes first and its name would make it the first common file, so "Index" can only
  // be the title if the entry is passed over.
  fs.AddBasicEntry("/P/", "first.md");
  fs.AddFile("/P/index.md", "text/markdown", "# Index");
  std::optional<PageHeader> header = onlyPage(fs, withLanguage("de"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Title, "Index");
}

struct CoverCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content type
  std::string cover;                                       // path, "" for none
};

TEST(PageCover, LastImageOfTheFolder) {
  // The cover is the last entry whose content type begins with "image/", compared with case. So
  // "image" without the slash and "Image/png" do not count, while parameters after the type do no
  // harm. A folder without such an entry still has its page, with an empty cover UID.
  const std::vector<CoverCase> cases = {
      {"none", {{"notes.txt", "text/plain"}}, ""},
      {"one", {{"cover.jpg", "image/jpeg"}}, "/P/cover.jpg"},
      {"later wins", {{"a.jpg", "image/jpeg"}, {"b.png", "image/png"}}, "/P/b.png"},
      {"type without slash", {{"a.jpg", "image"}}, ""},
      {"upper case type", {{"a.png", "Image/png"}}, ""},
      {"type with parameters",
       {{"Grüße mit Leerzeichen.svg", "image/svg+xml; charset=utf-8"}},
       "/P/Grüße mit Leerzeichen.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.AddDir("/P/");
    fs.AddFile("/P/index.md", "text/markdown", "# T");
    for (const auto& [name, type] : c.files) fs.AddFile("/P/" + name, type);
    std::optional<PageHeader> header = onlyPage(fs, withLanguage("de"));
    ASSERT_TRUE(header);
    if (c.cover.empty()) {
      EXPECT_EQ(header->CoverImageUID, "");
    } else {
      // The UID is turned back into a path, so the case compares paths and also shows that spaces
      // and umlauts survive the round trip.
      Result<std::string> path = images::PathFromUID(header->CoverImageUID);
      ASSERT_TRUE(path.ok());
      EXPECT_EQ(path.value(), c.cover);
    }
  }
}

// The site's own pages refuse the addresses of hidden files, so none is a tile's picture there.
TEST(PageCover, AHiddenPictureIsACoverOnlyWithTheSamplePage) {
  FakeFS fs;
  fs.AddDir("/P/");
  fs.AddFile("/P/index.md", "text/markdown", "# T");
  fs.AddFile("/P/a.jpg", "image/jpeg");
  fs.AddFile("/P/_b.jpg", "image/jpeg");
  fs.AddFile("/P/.c.jpg", "image/jpeg");
  // The last image wins among those allowed. The sample site takes /P/.c.jpg, the last of all
  // three; the markdown site passes over the names that begin with a dot or an underscore and is
  // left with /P/a.jpg.
  for (auto [mode, cover] :
       {std::pair{Site::kSample, "/P/.c.jpg"}, std::pair{Site::kMarkdown, "/P/a.jpg"}}) {
    SCOPED_TRACE(cover);
    Result<std::vector<PageHeader>> pages =
        RunToEnd(RunToEnd(New(fs, optionsOf(mode))).GetPages(withLanguage("de")));
    ASSERT_TRUE(pages.ok());
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(images::PathFromUID(pages->front().CoverImageUID).value(), cover);
  }
}

TEST(PageList, SkipsHiddenFoldersAndLogsPagesThatCannotBeRead) {
  FakeFS fs;
  // The listing mixes readable, hidden and failing folders, so the result also shows that a
  // failure in the middle does not stop the folders after it.
  for (std::string dir : {"/Alpha/", "/_drafts/", "/.git/", "/Broken/", "/Beta/"}) {
    fs.AddDir(dir);
    fs.AddFile(dir + "index.md", "text/markdown", "# " + dir);
  }
  fs.AddFile("/robots.txt", "text/plain", "x");
  fs.Fail("Read /Broken/index.md", errors::New("share went away"));
  Service service = RunToEnd(New(fs));

  // Capture starts after New, so the lines counted below come from GetPages alone.
  LogCapture log;
  Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("en")));
  ASSERT_TRUE(pages.ok());
  std::vector<std::string> uids;
  for (const auto& p : pages.value()) uids.push_back(p.UID);
  EXPECT_EQ(uids, (std::vector<std::string>{"Alpha", "Beta"}));

  std::vector<std::string> errors = log.Matching(" ERROR could not open path ");
  // One line for the folder whose file fails and one for the plain file at the top. The hidden
  // folders are left out without a line.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("path=Broken err=\"share went away\""), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("path=robots.txt err=\"ReadDir /robots.txt/: 405\""), std::string::npos)
      << errors[1];
  for (const auto& call : fs.Calls()) {
    EXPECT_EQ(call.find("_drafts"), std::string::npos) << call;
    EXPECT_EQ(call.find(".git"), std::string::npos) << call;
    // The listing says robots.txt is a file: its error needs no exchange.
    EXPECT_EQ(call.find("robots.txt"), std::string::npos) << call;
  }

  // Hiding affects the list only: the sample page of a hidden folder can still be had by its name.
  EXPECT_TRUE(RunToEnd(service.GetSamplePage(withLanguage("en"), "_drafts")).ok());
}

// Lets each folder listing wait some turns of the loop, the earlier folders the longer, and
// records how many were under way at once.
class SlowListings final : public filesystem::FS {
 public:
  explicit SlowListings(FakeFS& fs) : fs_(fs) {}
  boost::asio::awaitable<Result<std::string>> Read(std::string path) override {
    return fs_.Read(std::move(path));
  }
  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> Stat(std::string path) override {
    return fs_.Stat(std::move(path));
  }
  boost::asio::awaitable<Result<std::vector<filesystem::FileInfoPtr>>> ReadDir(
      std::string path) override {
    // The listing of the top is neither delayed nor counted, so max_in_flight speaks of folder
    // listings alone.
    if (path != "/") {
      max_in_flight = std::max(max_in_flight, ++in_flight);
      // Folder names must be numeric for this wrapper, as stoi throws on text that does not begin
      // with a number.
      int turns = 100 - std::stoi(path.substr(1));
      for (int i = 0; i < turns; ++i) {
        // Posting puts this coroutine at the back of the loop's queue, so the other listings get
        // their turn before it goes on. Without it, one listing could finish before the next began
        // and none would overlap.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
      }
      --in_flight;
    }
    co_return co_await fs_.ReadDir(std::move(path));
  }

  // Plain integers suffice as long as a single thread runs the loop.
  int in_flight = 0;
  int max_in_flight = 0;

 private:
  FakeFS& fs_;
};

TEST(PageList, FoldersAreReadAtOnceAndListedInTheOrderOfTheShare) {
  FakeFS fake;
  std::vector<std::string> want;
  // Fifty folders, 10 to 59, are more than may be read at once, so the cap is reached and some
  // folders have to wait for a place.
  for (int i = 10; i < 60; ++i) {
    std::string name = std::to_string(i);
    fake.AddDir("/" + name + "/");
    fake.AddFile("/" + name + "/index.md", "text/markdown", "# T" + name);
    want.push_back(name);
  }
  SlowListings fs(fake);
  Service service = RunToEnd(New(fs));
  Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("de")));
  ASSERT_TRUE(pages.ok());
  std::vector<std::string> uids;
  for (const auto& p : pages.value()) uids.push_back(p.UID);
  // Listings finish in another order than they started because of their unequal delays, so this
  // holds only if results are put back by position and not in the order they arrive.
  EXPECT_EQ(uids, want);
  // Exactly 32 checks both sides: a lower number would mean less work at once than allowed, a
  // higher one that the cap is not kept.
  EXPECT_EQ(fs.max_in_flight, 32);
}

// A failing top listing does not keep the service from being built: New logs the error and an
// empty list. GetPages lists the top again and hands its own caller the store's error unchanged.
TEST(PageList, FailsWithTheStoreErrorWhenTheTopCannotBeListed) {
  FakeFS fs;
  Error down = errors::New("share down");
  fs.Fail("ReadDir /", down);
  LogCapture log;
  Service service = RunToEnd(New(fs));
  EXPECT_EQ(log.Matching(" ERROR could not read dir err=\"share down\"").size(), 1u);
  EXPECT_EQ(log.Matching(" INFO file info info=[]").size(), 1u);

  fs.Fail("ReadDir /", down);
  Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("de")));
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error(), down);
}

TEST(PageList, StartUpLogsTheTopOfTheShare) {
  FakeFS fs;
  fs.AddDir("/Alpha/");
  fs.AddFile("/robots.txt", "text/plain");
  LogCapture log;
  RunToEnd(New(fs));
  // In these lines a value with a space in it is quoted, as here, whereas the empty list of the
  // failed start appears as a bare [].
  EXPECT_EQ(log.Matching(" INFO file info info=\"[/Alpha/ /robots.txt]\"").size(), 1u);
  EXPECT_TRUE(log.Matching(" ERROR ").empty());
}

// Only a store error whose direct cause is status 404 becomes ErrNotFound. A wrapper on either
// level, around the store error or around the status, is enough to have the error passed on as it
// came, and so is a status without a store error.
TEST(PageGet, MissingFolderIsNotFoundOnlyForAStoreErrorWithStatus404) {
  struct Case {
    std::string name;
    Error err;
    bool not_found;
  };
  Error status404 = filesystem::NewHttpStatusError(404);
  const std::vector<Case> cases = {
      {"store error 404", filesystem::NewStoreError("PROPFIND", "/X/", status404), true},
      {"store error 500",
       filesystem::NewStoreError("PROPFIND", "/X/", filesystem::NewHttpStatusError(500)), false},
      {"bare status 404", status404, false},
      {"wrapped store error 404",
       errors::Wrap("cache", filesystem::NewStoreError("PROPFIND", "/X/", status404)), false},
      {"store error around wrapped 404",
       filesystem::NewStoreError("PROPFIND", "/X/", errors::Wrap("http", status404)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.Fail("ReadDir /X/", c.err);
    Result<Page> page = RunToEnd(RunToEnd(New(fs)).GetSamplePage(withLanguage("de"), "X"));
    ASSERT_FALSE(page.ok());
    if (c.not_found) {
      // The store's error is replaced and not wrapped, so the message holds neither the path nor
      // the method.
      EXPECT_EQ(page.error(), ErrNotFound);
      EXPECT_EQ(page.error().Message(), "not found");
    } else {
      EXPECT_EQ(page.error(), c.err);
    }
  }

  FakeFS empty;
  // A folder that was never added takes the same way, here with the error the fake share makes
  // itself.
  Result<Page> missing = RunToEnd(RunToEnd(New(empty)).GetSamplePage(withLanguage("de"), "nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrNotFound);
}

TEST(PageGet, ReadFailureOfTheContentFileIsPassedOn) {
  FakeFS fs;
  fs.AddDir("/P/");
  fs.AddFile("/P/index.md", "text/markdown", "# T");
  Error gone = errors::New("gone");
  // The folder exists and lists well; only the read of its chosen file fails. That error must
  // reach the caller as it is and not turn into "not found" or "mal formed input".
  fs.Fail("Read /P/index.md", gone);
  Result<Page> page = RunToEnd(RunToEnd(New(fs)).GetSamplePage(withLanguage("de"), "P"));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), gone);
}

// The folder must be readable and hold a titled content file, but of the request only the UID
// appears in the answer. The heading "# Own title" and cover.jpg have no effect on title, text or
// cover.
TEST(PageGet, AnyReadablePageIsTheFixedSamplePage) {
  FakeFS fs;
  fs.AddDir("/travel/");
  fs.AddFile("/travel/index.md", "text/markdown", "# Own title");
  fs.AddFile("/travel/cover.jpg", "image/jpeg");
  Result<Page> page = RunToEnd(RunToEnd(New(fs)).GetSamplePage(withLanguage("de"), "travel"));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->UID, "travel");
  EXPECT_EQ(page->Title, "This is my page Title");
  EXPECT_EQ(page->CoverImageUID, "uid");

  const std::string& html = page->Content;
  // The eight paragraphs checked below make up 8 * 576 = 4608 bytes of this; headings, images and
  // markup account for the rest.
  EXPECT_GT(html.size(), 5000u);
  EXPECT_LT(html.size(), 5200u);
  EXPECT_EQ(html.find("<html"), std::string::npos);
  EXPECT_EQ(html.find("<body"), std::string::npos);

  // Matches opening tags only, since the name must follow the angle bracket directly. The
  // character after the name keeps a longer tag name from matching by its beginning.
  std::regex element(R"(<(h1|h2|h3|p|img)[ >])");
  std::vector<std::string> tags;
  for (std::sregex_iterator it(html.begin(), html.end(), element), end; it != end; ++it) {
    tags.push_back((*it)[1]);
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"h1", "p", "img", "h2", "p", "img", "p", "h3", "p",
                                            "h2", "p", "img", "p", "h2", "p", "img", "p"}));

  // The whitespace at both ends of a paragraph is part of the expected text: a space and a line
  // feed before it, a space and a tab after it.
  std::regex paragraph(
      "<p> \n(Lorem ipsum dolor sit amet, consectetur adipiscing elit\\.[^<]*"
      "In sit amet nisl a est lacinia sagittis\\.) \t</p>");
  int paragraphs = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), paragraph), end; it != end; ++it) {
    EXPECT_EQ((*it)[1].length(), 576);
    ++paragraphs;
  }
  EXPECT_EQ(paragraphs, 8);

  std::regex image(
      R"re(<img fetchpriority="low" loading="lazy" src="https://[a-z.]+/(\d+)/(\d+)">)re");
  std::vector<std::string> sizes;
  for (std::sregex_iterator it(html.begin(), html.end(), image), end; it != end; ++it) {
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"500x1000", "600x500", "601x500", "500x500"}));
  // Seventeen elements were found, four of them images without a closing tag: 13 * 2 + 4 = 30
  // angle brackets. An element of a kind the pattern above does not know would raise the count.
  EXPECT_EQ(std::count(html.begin(), html.end(), '<'), 17 * 2 - 4);
}

// The address a rewritten image must have. It is worked out from the path alone, so the file need
// not be in the share.
std::string imageSrc(std::string_view path) {
  return "src=\"/images/" + images::UIDFromPath(path).value() + "\"";
}

// A share of two pages, a hidden folder and a plain file; /reisen/ holds text.
void addShare(FakeFS& fs, const std::string& text) {
  // Folders are listed in the order they are added here, and tests that compare whole lists rely
  // on it.
  fs.AddDir("/reisen/");
  fs.AddFile("/reisen/index.md", "text/markdown", text);
  fs.AddFile("/reisen/cover.png", "image/png");
  fs.AddDir("/about/");
  fs.AddFile("/about/index.md", "text/markdown", "# About\n");
  fs.AddDir("/_hidden/");
  fs.AddFile("/_hidden/index.md", "text/markdown", "# Hidden\n");
  fs.AddFile("/notes.txt", "text/plain", "notes");
}

TEST(OwnPage, AddressesOfPagesAndImagesBecomeTheSitesOwn) {
  struct Case {
    std::string markdown, html;
  };
  // Relative addresses are resolved from /reisen/, so "../about/" leads to /about/, which is a
  // page, and becomes /en/about with the language of the request; a fragment is kept behind it.
  // Links to a hidden folder, a plain file, something inside the folder or another host stay as
  // written. Images inside the share get an /images/ address even though img/x.png was never
  // added.
  const Case cases[] = {
      {"[a](../about/)", "href=\"/en/about\""},
      {"[a](/about)", "href=\"/en/about\""},
      {"[a](../about/#part)", "href=\"/en/about#part\""},
      {"[a](../_hidden/)", "href=\"../_hidden/\""},
      {"[a](../notes.txt)", "href=\"../notes.txt\""},
      {"[a](img/x.png)", "href=\"img/x.png\""},
      {"[a](https://example.org/about)", "href=\"https://example.org/about\""},
      {"![b](img/x.png)", imageSrc("/reisen/img/x.png")},
      {"![b](../about/y.png)", imageSrc("/about/y.png")},
      {"![b](https://example.org/z.png)", "src=\"https://example.org/z.png\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    FakeFS fs;
    addShare(fs, "# Reisen\n\n" + c.markdown + "\n");
    Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
    Result<Page> page = RunToEnd(pageOf(service, Site::kMarkdown, withLanguage("en"), "reisen"));
    ASSERT_TRUE(page.ok()) << page.error().Message();
    EXPECT_NE(page->Content.find(c.html), std::string::npos) << page->Content;
    EXPECT_EQ(page->Title, "Reisen");
    EXPECT_EQ(page->CoverImageUID, images::UIDFromPath("/reisen/cover.png").value());
  }
}

TEST(OwnPage, AnImageLeavingTheShareIsDroppedWithOneWarning) {
  FakeFS fs;
  // From /reisen/ the first ".." reaches the top of the share and the second would leave it. Only
  // the image goes; the page is still served.
  addShare(fs, "# Reisen\n\nText ![b](../../etc/passwd) more.\n");
  LogCapture log;
  Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
  Result<Page> page = RunToEnd(pageOf(service, Site::kMarkdown, withLanguage("de"), "reisen"));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Content.find("img"), std::string::npos) << page->Content;
  EXPECT_EQ(log.Matching("WARN image dropped").size(), 1u);
}

// Decided from the top listing alone: no other call reaches the store.
TEST(OwnPage, ANameThatIsNoPageFolderIsNotFound) {
  // An unknown name, a hidden folder, a plain file, an empty name and a path below a page all give
  // the same answer.
  for (std::string uid : {"missing", "_hidden", "notes.txt", "", "reisen/x"}) {
    SCOPED_TRACE(uid);
    FakeFS fs;
    addShare(fs, "# Reisen\n");
    Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
    // New has already listed the top once; calls up to here are left out so that the comparison
    // below covers only the page request.
    size_t before = fs.Calls().size();
    Result<Page> page = RunToEnd(pageOf(service, Site::kMarkdown, withLanguage("de"), uid));
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(errors::Is(page.error(), ErrNotFound)) << page.error().Message();
    EXPECT_EQ(std::vector<std::string>(fs.Calls().begin() + before, fs.Calls().end()),
              std::vector<std::string>{"ReadDir /"});
  }
}

TEST(OwnPage, FoldersNameTheLanguagesThatHaveATextOfTheirOwn) {
  FakeFS fs;
  addShare(fs, "# Reisen\n");
  // This file has no heading, yet "reisen de" is expected below, so a title in it is no condition
  // for naming the language.
  fs.AddFile("/reisen/index.de.md", "text/markdown", "no title\n");
  Service service = RunToEnd(New(fs));
  Result<std::vector<SiteFolder>> folders =
      RunToEnd(service.GetFolders(context::Context(), {"de", "en"}, false));
  ASSERT_TRUE(folders.ok()) << folders.error().Message();
  std::vector<std::string> seen;
  for (const SiteFolder& folder : folders.value()) {
    // A folder left out with a reason is skipped before front() is called, as front() needs at
    // least one version.
    if (!folder.left_out.empty()) continue;
    for (const std::string& language : folder.versions.front().languages) {
      seen.push_back(folder.UID + " " + language);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"reisen de", "reisen en", "about de", "about en"}));
}

// Forwards to a FakeFS and notes how each file was read: "start <path> <bytes>" or "whole <path>".
class ReadsSeen final : public filesystem::FS {
 public:
  explicit ReadsSeen(FakeFS& fs) : fs_(fs) {}
  boost::asio::awaitable<Result<std::string>> Read(std::string path) override {
    // Noted before the call is forwarded, so a read that fails would be seen as well.
    reads.push_back("whole " + path);
    return fs_.Read(std::move(path));
  }
  boost::asio::awaitable<Result<std::string>> ReadStart(std::string path,
                                                        std::size_t max_bytes) override {
    // The path has to be written down before it is moved into the read below.
    reads.push_back("start " + path + " " + std::to_string(max_bytes));
    // The fake share is read directly and the result cut to size, so this does not add a "whole"
    // entry. A file shorter than max_bytes comes back complete.
    Result<std::string> bytes = co_await fs_.Read(std::move(path));
    if (!bytes.ok()) co_return bytes.error();
    co_return bytes->substr(0, max_bytes);
  }
  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> Stat(std::string path) override {
    return fs_.Stat(std::move(path));
  }
  boost::asio::awaitable<Result<std::vector<filesystem::FileInfoPtr>>> ReadDir(
      std::string path) override {
    return fs_.ReadDir(std::move(path));
  }

  std::vector<std::string> reads;

 private:
  FakeFS& fs_;
};

// Must equal the number of bytes the service asks for first, since the expected read contains it
// as text: "start /P/index.md 65536".
constexpr std::size_t kStart = 64 * 1024;

TEST(PageTitle, ComesFromTheFilesStartWhenThatSettlesIt) {
  const std::string far(3 * kStart, 'x');
  const std::string start = "start /P/index.md " + std::to_string(kStart);
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> title;
    bool whole;  // whether the whole file had to be read
  };
  // The start settles the title only if the rest of the file could not change it. With "# " and
  // 196608 letters, the start holds just 65534 of them, so the title found there would be cut
  // short. With "#  " and 65536 line feeds before "Real", the start ends after 65533 line feeds
  // and would give a single space as the title, while the file gives "Real". A start without a
  // title proves nothing unless it is the entire file.
  const std::vector<Case> cases = {
      {"small file", "# Small\n", "Small", false},
      {"small file without title", "text\n", std::nullopt, false},
      {"title at the top of a large file", "# Top\n\n" + far, "Top", false},
      {"title beyond the start", far + "\n# Late\n", "Late", true},
      {"title line cut by the start", "# " + far + "\n", far, true},
      // In the start, "\s+" gives its last space or tab to the title; in the file it need not.
      {"spaces and line feeds to the end of the start",
       "#  " + std::string(kStart, '\n') + "Real\n", "Real", true},
      {"space, tab and line feeds to the end of the start",
       "# \t" + std::string(kStart, '\n') + "Real", "Real", true},
      {"line feeds to the end of the start", "# " + std::string(kStart, '\n') + "Real", "Real",
       true},
      {"no title anywhere", far, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fake;
    fake.AddDir("/P/");
    fake.AddFile("/P/index.md", "text/markdown", c.content);
    ReadsSeen fs(fake);
    Service service = RunToEnd(New(fs));
    Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("de")));
    ASSERT_TRUE(pages.ok());
    if (c.title) {
      ASSERT_EQ(pages->size(), 1u);
      EXPECT_EQ(pages->front().Title, *c.title);
    } else {
      EXPECT_TRUE(pages->empty());
    }
    // The start is read once in each case, and the whole file follows at most once.
    std::vector<std::string> want = {start};
    if (c.whole) want.push_back("whole /P/index.md");
    EXPECT_EQ(fs.reads, want);
  }

  // The page itself needs the whole text, and reads nothing else.
  FakeFS fake;
  fake.AddDir("/P/");
  fake.AddFile("/P/index.md", "text/markdown", "# Whole\n\nText.\n");
  ReadsSeen fs(fake);
  Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
  Result<Page> page = RunToEnd(pageOf(service, Site::kMarkdown, withLanguage("de"), "P"));
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "Whole");
  EXPECT_EQ(fs.reads, std::vector<std::string>{"whole /P/index.md"});
}

TEST(PageContentLimit, AContentFileOverTheLimitFailsItsPageUnread) {
  // The limit is inclusive: Edge with exactly 100 bytes is served, Big with 101 is not.
  constexpr std::size_t kLimit = 100;
  FakeFS fs;
  for (auto [folder, size] : {std::pair{"Big", kLimit + 1}, std::pair{"Edge", kLimit},
                              std::pair{"Huge", 10 * kLimit}, std::pair{"Small", std::size_t{8}}}) {
    // The heading is filled up with dots to the wanted size: "# Big\n" has 6 bytes and gets 95
    // dots. The size must not be smaller than the heading, or the unsigned subtraction would wrap;
    // "# Small\n" has exactly the 8 bytes asked for.
    std::string text = "# " + std::string(folder) + "\n";
    fs.AddDir("/" + std::string(folder) + "/");
    fs.AddFile("/" + std::string(folder) + "/index.md", "text/markdown",
               text + std::string(size - text.size(), '.'));
  }
  // Stands outside the loop, so the counts at the end cover both sites together.
  LogCapture log;
  for (Site mode : {Site::kSample, Site::kMarkdown}) {
    SCOPED_TRACE(mode == Site::kSample ? "sample" : "markdown");
    Service service = RunToEnd(New(fs, optionsOf(mode, kLimit)));
    Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("de")));
    ASSERT_TRUE(pages.ok());
    std::vector<std::string> uids;
    for (const auto& p : pages.value()) uids.push_back(p.UID);
    EXPECT_EQ(uids, (std::vector<std::string>{"Edge", "Small"}));
    for (std::string uid : {"Big", "Huge"}) {
      Result<Page> page = RunToEnd(pageOf(service, mode, withLanguage("de"), uid));
      ASSERT_FALSE(page.ok());
      // The markdown site leaves the page out, with its reason, as the author can mend it.
      EXPECT_EQ(page.error(), mode == Site::kSample ? ErrContentTooLarge : ErrNotFound);
    }
    Result<std::vector<SiteFolder>> folders =
        RunToEnd(service.GetFolders(context::Context(), {"de"}, false));
    ASSERT_TRUE(folders.ok());
    std::vector<std::string> left_out;
    for (const SiteFolder& folder : folders.value()) {
      // A folder that is served has an empty reason, which is why "Edge " and "Small " end in a
      // space below.
      left_out.push_back(folder.UID + " " + folder.left_out);
    }
    EXPECT_EQ(left_out, (std::vector<std::string>{"Big content file too large", "Edge ",
                                                  "Huge content file too large", "Small "}));
  }
  // The size in the listing must decide, before any content is fetched, so of all recorded reads
  // only those of the two files within the limit may appear.
  for (const auto& call : fs.Calls()) {
    EXPECT_FALSE(call.starts_with("Read ") && call != "Read /Edge/index.md" &&
                 call != "Read /Small/index.md")
        << call;
  }
  // One line for each of the two sites, although each of them meets this file in several calls.
  EXPECT_EQ(
      log.Matching(" ERROR could not open path path=Big err=\"content file too large\"").size(),
      2u);
  // One line a minute for every service, whatever file and mode.
  std::vector<std::string> warned = log.Matching(" WARN content file too large ");
  // Each turn of the loop builds a new service with a count of its own, hence two lines in spite
  // of the repeated requests for Big and Huge.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_TRUE(warned[0].ends_with(" path=/Big/index.md size=101")) << warned[0];
}

TEST(PageContentLimit, TheSettingsDefaultIsTheServicesOwn) {
  // The default is kept in two places, as text in the settings and as a number in the page
  // service; a change to one must be made to the other.
  EXPECT_EQ(memory::ParseByteSize(settings::kContentLimit.fallback), kDefaultContentLimit);
}

// A page whose text renders to a large document is made anew for every request: the warning of
// its dropped image comes each time, where a kept page's comes once.
TEST(OwnPage, ALargeRenderedPageIsNotKept) {
  struct Case {
    std::string name;
    std::string filler;
    // Expected over three requests: 1 if the first rendering is reused, 3 if the page is rendered
    // each time.
    std::size_t warnings;
  };
  // Every "&" is written as "&amp;".
  const Case cases[] = {
      {"small", std::string(1000, '&'), 1},
      {"large", std::string(100 * 1024, '&'), 3},
  };
  // The small filler of 1000 characters grows to 5000 bytes when rendered, the large one of 102400
  // to 512000, so the two lie far apart on either side of what is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    addShare(fs, "# Reisen\n\n" + c.filler + " " + c.name + "\n\n![b](../../etc/passwd)\n");
    Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
    // Created once for all three requests, so the count below is their total.
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
      Result<Page> page = RunToEnd(pageOf(service, Site::kMarkdown, withLanguage("de"), "reisen"));
      ASSERT_TRUE(page.ok()) << page.error().Message();
    }
    EXPECT_EQ(log.Matching("WARN image dropped").size(), c.warnings);
  }
}

TEST(PageList, AfterAFewFailingFoldersTheRestAreCounted) {
  FakeFS fs;
  for (int i = 0; i < 12; ++i) {
    std::string dir = "/P" + std::to_string(i) + "/";
    fs.AddDir(dir);
    fs.AddFile(dir + "index.md", "text/markdown", "# T\n");
    // Folder 3 is the only readable one, which leaves 11 failures. Its place among the first few
    // shows that successes do not use up the lines allowed for errors.
    if (i != 3) fs.Fail("Read " + dir + "index.md", errors::New("share went away"));
  }
  for (Site mode : {Site::kSample, Site::kMarkdown}) {
    SCOPED_TRACE(mode == Site::kSample ? "sample" : "markdown");
    Service service = RunToEnd(New(fs, optionsOf(mode)));
    LogCapture log;
    Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(withLanguage("de")));
    ASSERT_TRUE(pages.ok());
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(pages->front().UID, "P3");
    std::vector<std::string> lines = log.Matching(" ERROR could not open path ");
    // The first five failures have a line each and a sixth line counts the others.
    ASSERT_EQ(lines.size(), 6u);
    for (int i : {0, 1, 2, 4, 5}) {
      SCOPED_TRACE(i);
      int line = i < 3 ? i : i - 1;
      EXPECT_TRUE(lines[line].ends_with(" path=P" + std::to_string(i) + " err=\"share went away\""))
          << lines[line];
    }
    // Eleven failures less the five already named leave six.
    EXPECT_TRUE(lines[5].ends_with(" ERROR could not open path more=6")) << lines[5];
  }
}

// Like the share's transport: once the request is cancelled, its exchanges fail at once.
class CancelledAt final : public filesystem::FS {
 public:
  CancelledAt(FakeFS& fs, std::string folder, std::shared_ptr<context::Cancellation> cancellation)
      : fs_(fs), folder_(std::move(folder)), cancellation_(std::move(cancellation)) {}
  boost::asio::awaitable<Result<std::string>> Read(std::string path) override {
    if (cancellation_->Cancelled()) co_return cancelled(path);
    co_return co_await fs_.Read(std::move(path));
  }
  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> Stat(std::string path) override {
    return fs_.Stat(std::move(path));
  }
  boost::asio::awaitable<Result<std::vector<filesystem::FileInfoPtr>>> ReadDir(
      std::string path) override {
    // Cancelling comes before the check, so the listing that triggers it fails too, along with
    // every Read and ReadDir after it. The folder is compared with the raw argument and must be
    // spelled just as the service passes it.
    if (path == folder_) cancellation_->Cancel();
    if (cancellation_->Cancelled()) co_return cancelled(path);
    co_return co_await fs_.ReadDir(std::move(path));
  }

 private:
  // The cancellation is wrapped in a store error, so the service has to look through it to
  // recognise the cause.
  static Error cancelled(const std::string& path) {
    return filesystem::NewStoreError("PROPFIND", path, context::ErrCancelled);
  }

  FakeFS& fs_;
  std::string folder_;
  // Shared with the request's context, so cancelling here is seen by the service as well as by
  // this wrapper.
  std::shared_ptr<context::Cancellation> cancellation_;
};

TEST(PageList, ACancelledRequestLogsOneLineForAllItsFolders) {
  FakeFS fake;
  for (int i = 0; i < 12; ++i) {
    std::string dir = "/P" + std::to_string(i) + "/";
    fake.AddDir(dir);
    fake.AddFile(dir + "index.md", "text/markdown", "# T\n");
  }
  struct Case {
    std::string name;
    // Brings both calls to one form, a count or an error, so that the same checks serve the two of
    // them.
    std::function<Result<std::size_t>(const Service&, const context::Context&)> read;
  };
  const Case cases[] = {
      {"home page",
       [](const Service& service, const context::Context& ctx) -> Result<std::size_t> {
         Result<std::vector<PageHeader>> pages = RunToEnd(service.GetPages(ctx));
         if (!pages.ok()) return pages.error();
         return pages->size();
       }},
      {"sitemap",
       [](const Service& service, const context::Context& ctx) -> Result<std::size_t> {
         Result<std::vector<SiteFolder>> folders =
             RunToEnd(service.GetFolders(ctx, {"de", "en"}, false));
         if (!folders.ok()) return folders.error();
         return folders->size();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, or the second would start out cancelled. The fake share can be
    // reused because the wrapper does not change it.
    auto cancellation = std::make_shared<context::Cancellation>();
    CancelledAt fs(fake, "P4", cancellation);
    Service service = RunToEnd(New(fs, optionsOf(Site::kMarkdown)));
    LogCapture log;
    context::Context ctx =
        context::Context(cancellation).WithValue(translate::kLanguageKey, std::string("de"));
    Result<std::size_t> read = c.read(service, ctx);
    ASSERT_FALSE(read.ok());
    // The caller gets the plain cancellation error and not the store error around it, nor a
    // shortened list.
    EXPECT_EQ(read.error(), context::ErrCancelled);
    // Matches any error line, so a single one also rules out separate lines for the folders.
    std::vector<std::string> lines = log.Matching(" ERROR ");
    ASSERT_EQ(lines.size(), 1u);
    // Twelve folders less P0 to P3, which come before the cancelling P4, leave the eight that are
    // counted.
    EXPECT_TRUE(
        lines[0].ends_with(" ERROR could not open path err=\"request cancelled\" folders=8"))
        << lines[0];
  }
}

}  // namespace
}  // namespace tavelin::page
