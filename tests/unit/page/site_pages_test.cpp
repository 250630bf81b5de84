/*
 * Checks how a page service turns folders of a share into site pages, over a fake file system
 * filled afresh for each test or case. Files are added first, then the service is built, then its
 * coroutines are run to their end, and the result is compared with the expected titles, covers,
 * languages and left-out reasons. Captured log lines are part of what is checked, because a file
 * read more than once must be warned about only once. Expectations about covers are written as
 * share paths and turned into UIDs just before comparing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "internal/components/page/page.h"
#include "internal/components/translate/context_key.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"

namespace tavelin::page {
namespace {

using coro::RunToEnd;
using support::FakeFS;
using support::LogCapture;

// The value is stored as a std::string, not as the bare literal, so that the context holds a
// string object and no character pointer.
context::Context inGerman() {
  return context::Context().WithValue(translate::kLanguageKey, std::string("de"));
}

// Lets the tables name a cover by its share path while the service reports a UID; value() is right
// here because each path passed in is a well-formed one written in the test.
std::string coverOf(const std::string& path) { return images::UIDFromPath(path).value(); }

// Hidden files are refused as covers, which the folder "second" in the home order test relies on:
// its only picture is _hidden.jpg and it must end up with no cover.
Service siteService(FakeFS& fs) {
  return RunToEnd(New(fs, {.covers = images::HiddenFiles::kRefused}));
}

// One folder /p/ with index.de.md holding text and the pictures a.jpg and cover.jpg; what its
// page shows in German, or, for a page left out, the not-found error and the reason.
TEST(FrontMatter, EachKeyHasItsEffectOnThePage) {
  struct Case {
    std::string name;
    std::string text;
    std::string title;
    std::string description;
    std::string cover;  // the share path of the cover
    std::string left_out;
    // A WARN line that names the file and what it says; empty when none.
    std::string warning;
  };
  // Forty lists inside one another, opened and closed properly, so the block is refused for its
  // depth and not for a missing bracket.
  const std::string deep = "---\nx: " + std::string(40, '[') + std::string(40, ']') + "\n---\n";
  // Each level doubles the one before: a holds 2 items, b stands for 4 and c for 8. The block must
  // be refused although so few levels are still small when expanded.
  const std::string bomb = "---\na: &a [x, x]\nb: &b [*a, *a]\nc: [*b, *b]\n---\n# Bombe\n";
  const Case cases[] = {
      {"no block", "# Titel\n\nErster Absatz.\n", "Titel", "Erster Absatz.", "/p/cover.jpg", "",
       ""},
      {"title and description", "---\ntitle: Vorn\ndescription: Kurz.\n---\n# Titel\n\nText.\n",
       "Vorn", "Kurz.", "/p/cover.jpg", "", ""},
      {"cover of the folder", "---\ncover: a.jpg\n---\n# T\n", "T", "", "/p/a.jpg", "", ""},
      {"cover the folder lacks", "---\ncover: fehlt.jpg\n---\n# T\n", "T", "", "/p/cover.jpg", "",
       "WARN cover not found path=/p/index.de.md err=fehlt.jpg"},
      {"draft", "---\ndraft: true\n---\n# T\n", "", "", "", "draft", ""},
      {"draft false", "---\ndraft: false\n---\n# T\n", "T", "", "/p/cover.jpg", "", ""},
      {"unknown key", "---\nfarbe: blau\n---\n# T\n", "T", "", "/p/cover.jpg", "", ""},
      {"no heading: the front matter's title", "---\ntitle: Vorn\n---\nText.\n", "Vorn", "Text.",
       "/p/cover.jpg", "", ""},
      {"no heading, no title: the folder's name", "Nur Text.\n", "p", "Nur Text.", "/p/cover.jpg",
       "", ""},
      {"broken block shown as text", "---\ntitle: a: b\n---\n# T\n", "T", "", "/p/cover.jpg", "",
       "WARN front matter not read path=/p/index.de.md err=\"mapping values are not allowed in "
       "this context at line 2, column 9\""},
      {"title that is no text", "---\ntitle: [\n---\n# T\n", "T", "", "/p/cover.jpg", "",
       "WARN front matter not read path=/p/index.de.md err=\"title is not text at line 2, column "
       "8\""},
      {"wrong kind of value", "---\norder: erst\n---\n# T\n", "T", "", "/p/cover.jpg", "",
       "WARN front matter not read path=/p/index.de.md"},
      {"alias bomb", bomb, "Bombe", "", "/p/cover.jpg", "",
       "WARN front matter not read path=/p/index.de.md"},
      {"deep nesting", deep + "# Tief\n", "Tief", "", "/p/cover.jpg", "",
       "WARN front matter not read path=/p/index.de.md"},
      {"huge block", "---\nx: " + std::string(70 * 1024, 'x') + "\n---\n# Gross\n", "Gross", "",
       "/p/cover.jpg", "", "WARN front matter not read path=/p/index.de.md"},
  };
  // The file system, service and log are new in each round, so neither a file nor a warning
  // already given can carry over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.AddDir("/p/");
    fs.AddFile("/p/a.jpg", "image/jpeg");
    fs.AddFile("/p/cover.jpg", "image/jpeg");
    fs.AddFile("/p/index.de.md", "text/markdown", c.text);
    Service service = siteService(fs);
    // Set up before both reads, so that the counts below cover what the page request and the
    // folder listing log together.
    LogCapture log;
    Result<SitePage> page = RunToEnd(service.GetSitePage(inGerman(), "p"));
    // The listing reads the same folder a second time. Unlike the page request it does not fail
    // for a draft: the folder stays in the list and carries the reason.
    Result<std::vector<SiteFolder>> folders =
        RunToEnd(service.GetFolders(inGerman(), {"de"}, false));
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_EQ(folders->front().left_out, c.left_out);
    // A page left out has no fields to compare, so the round ends here. The single expected log
    // line covers both calls, which both met the draft.
    if (!c.left_out.empty()) {
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error(), ErrNotFound);
      EXPECT_EQ(log.Matching("WARN page left out folder=p reason=" + c.left_out).size(), 1u);
      continue;
    }
    ASSERT_TRUE(page.ok()) << page.error().Message();
    EXPECT_EQ(page->Title, c.title);
    EXPECT_EQ(page->Description, c.description);
    EXPECT_EQ(page->CoverImageUID, coverOf(c.cover));
    // A block not read stays in the text, as a rule and a heading, as without front matter.
    bool unread = c.warning.find("front matter") != std::string::npos;
    // Compared with a flag instead of only asserted, so that it also fails when a block that was
    // read shows up in the text. A missing cover gives a warning too, but its block was read and
    // must be gone.
    EXPECT_EQ(page->Content.starts_with("<hr"), unread) << page->Content;
    std::vector<std::string> warnings = log.Matching(" WARN ");
    if (c.warning.empty()) {
      // The streamed part is evaluated only when the expectation fails, that is when there is a
      // first warning to show.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      // Told once, though the file was read twice.
      ASSERT_EQ(warnings.size(), 1u);
      // A substring is enough, since several cases give only the start of the message and leave
      // the parser's wording open.
      EXPECT_NE(warnings.front().find(c.warning), std::string::npos) << warnings.front();
    }
  }
}

// A date without a time stays a plain date, while one with a time is normalized: the space becomes
// a "T" and the missing seconds become ":00".
TEST(FrontMatter, DatesAndOrderAreKept) {
  FakeFS fs;
  fs.AddDir("/p/");
  fs.AddFile("/p/index.de.md", "text/markdown",
             "---\ndate: 2024-05-01\nupdated: 2024-06-02 10:30\norder: 2\n---\n# T\n");
  Service service = siteService(fs);
  Result<SitePage> page = RunToEnd(service.GetSitePage(inGerman(), "p"));
  ASSERT_TRUE(page.ok());
  // All three are optional and are dereferenced below, so the test has to stop here if one is
  // absent.
  ASSERT_TRUE(page->date && page->updated && page->order);
  EXPECT_EQ(page->date->DateTime(), "2024-05-01");
  EXPECT_EQ(page->updated->DateTime(), "2024-06-02T10:30:00");
  EXPECT_EQ(*page->order, 2);
}

// Every folder of one share: the tiles' order, each tile's cover and the language of its text.
TEST(HomeOrder, ByOrderThenNewestDateThenTitleWithTheCoverRule) {
  struct Folder {
    std::string uid;
    std::string text;  // of index.de.md; none when empty
    std::vector<std::string> pictures;
    std::string cover;  // the picture expected as cover; none when empty
  };
  // "first" has the oldest date yet leads, because an order beats a date; "new" and "old" follow
  // by date, then the undated ones by title. For covers, the front matter's a.jpg beats cover.jpg,
  // cover.png beats a.jpg, and without either a.jpg is taken before z.jpg although z.jpg was added
  // first.
  const std::vector<Folder> folders = {
      {"undated-b", "# Beta\n", {"z.jpg", "a.jpg"}, "a.jpg"},
      {"undated-a", "# Alpha\n", {"a.jpg", "cover.png", "z.jpg"}, "cover.png"},
      {"old", "---\ndate: 2020-01-01\n---\n# Alt\n", {}, ""},
      {"new", "---\ndate: 2024-01-01\ncover: a.jpg\n---\n# Neu\n", {"a.jpg", "cover.jpg"}, "a.jpg"},
      {"second", "---\norder: 2\n---\n# Zweite\n", {"_hidden.jpg"}, ""},
      {"first", "---\norder: 1\ndate: 2000-01-01\n---\n# Erste\n", {}, ""},
      {"no-text", "", {"cover.jpg"}, "cover.jpg"},
  };
  FakeFS fs;
  for (const Folder& folder : folders) {
    fs.AddDir("/" + folder.uid + "/");
    for (const std::string& picture : folder.pictures) {
      fs.AddFile("/" + folder.uid + "/" + picture, "image/jpeg");
    }
    if (!folder.text.empty()) {
      fs.AddFile("/" + folder.uid + "/index.de.md", "text/markdown", folder.text);
    }
  }
  Service service = siteService(fs);
  Result<std::vector<SiteFolder>> read = RunToEnd(service.GetFolders(inGerman(), {"de"}, false));
  ASSERT_TRUE(read.ok());
  std::vector<SitePage> pages;
  // One language was asked for, so the front version is the only one needed. It is moved out, and
  // the folders in the result are not used again.
  for (SiteFolder& folder : read.value()) pages.push_back(std::move(folder.versions.front()));
  SortForHome(pages);
  std::vector<std::string> order;
  for (const SitePage& page : pages) order.push_back(page.UID);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "new", "old", "undated-a",
                                             "undated-b", "no-text"}));
  for (const SitePage& page : pages) {
    SCOPED_TRACE(page.UID);
    // Sorting has changed the order, so the expectation is looked up by UID and not by position.
    const Folder& folder = *std::find_if(folders.begin(), folders.end(),
                                         [&](const Folder& f) { return f.uid == page.UID; });
    EXPECT_EQ(page.CoverImageUID,
              folder.cover.empty() ? "" : coverOf("/" + folder.uid + "/" + folder.cover));
  }
}

// Which text each language's address shows and which languages count as the page's own.
TEST(SiteLanguages, APageInOneLanguageIsShownInTheOther) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string german_text, english_text;  // the language of the text shown
    std::vector<std::string> own;
  };
  // An empty language stands for the common index.md, which counts as the page's own text in both
  // languages. A text in one language only is shown for the other but not counted as that one's
  // own. A draft is treated as absent: with index.de.md a draft, German shows the English text and
  // only "en" remains.
  const Case cases[] = {
      {"both", {"index.de.md", "index.en.md"}, "de", "en", {"de", "en"}},
      {"German only", {"index.de.md"}, "de", "de", {"de"}},
      {"English only", {"index.en.md"}, "en", "en", {"en"}},
      {"common", {"index.md"}, "", "", {"de", "en"}},
      {"German and common", {"index.md", "index.de.md"}, "de", "", {"de", "en"}},
      {"German draft", {"index.de.md:draft", "index.en.md"}, "en", "en", {"en"}},
      {"no text", {}, "", "", {"de", "en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    fs.AddDir("/p/");
    // Taken by value because the marker is cut off the name below.
    for (std::string file : c.files) {
      bool draft = file.ends_with(":draft");
      // The marker ":draft" is 6 characters long, so "index.de.md:draft" becomes "index.de.md".
      if (draft) file.resize(file.size() - 6);
      fs.AddFile("/p/" + file, "text/markdown", draft ? "---\ndraft: true\n---\n# T\n" : "# T\n");
    }
    Service service = siteService(fs);
    Result<std::vector<SiteFolder>> read =
        RunToEnd(service.GetFolders(inGerman(), {"de", "en"}, false));
    ASSERT_TRUE(read.ok());
    const SiteFolder& folder = read->front();
    // The versions come in the order the languages were asked for, German at 0 and English at 1;
    // the size must hold before they are indexed.
    ASSERT_EQ(folder.versions.size(), 2u);
    EXPECT_EQ(folder.versions[0].language, c.german_text);
    EXPECT_EQ(folder.versions[1].language, c.english_text);
    EXPECT_EQ(folder.versions[0].languages, c.own);
    EXPECT_EQ(folder.versions[0].Title, c.files.empty() ? "p" : "T");
  }
}

TEST(SiteFile, GivesTheSitesKeysAndNothingWhenBroken) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::size_t warnings;
  };
  // A missing file is normal and gives no warning; a broken one gives no title and one warning.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, 0},
      {"keys", "---\ntitle: Meine Seite\nauthor: Erika\n---\n", "Meine Seite", 0},
      {"broken", "---\ntitle: [\n---\n", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    if (c.text) fs.AddFile("/_site.md", "text/markdown", *c.text);
    Service service = siteService(fs);
    LogCapture log;
    frontmatter::Site site = RunToEnd(service.GetSite());
    // Asked a second time only for the log: the broken file must still be reported once, not once
    // per call.
    RunToEnd(service.GetSite());
    EXPECT_EQ(site.title, c.title);
    EXPECT_EQ(log.Matching("WARN front matter not read path=/_site.md").size(), c.warnings);
  }
}

}  // namespace
}  // namespace tavelin::page
