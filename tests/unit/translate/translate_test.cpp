/*
 * Tests the choice of language and the middleware that applies it. Serve runs one request through
 * the middleware into a handler that notes in Seen what reached it. A path starting with a
 * supported language is passed on with the prefix removed and the language and service in the
 * context; any other path is answered with a redirect, and the handler must not run.
 */
#include "internal/components/translate/translate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/components/translate/context_key.h"
#include "tests/support/serve_once.h"

namespace tavelin::translate {
namespace {

TEST(Translate, ServiceContent) {
  auto service = New();
  EXPECT_EQ(service->DefaultLanguage(), "de");
  std::vector<std::string> codes = service->SupportedLanguages();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "en"}));
}

TEST(Translate, DetectLanguageTakesTheFirstSupportedEntryWhateverItsWeight) {
  // Entries are tried in the order written and weights are ignored, so German wins over English
  // despite 0.1 against 0.9. Only the part before a hyphen has to match, in lower case: "en-US" is
  // English, but "en_US" and "EN" fall back to the default. A space before the entry is dropped,
  // whereas one before the semicolon stays in the tag and spoils the match.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "de"},
      {"de;q=0.1, en;q=0.9", "de"},
      {"fr-CH, fr;q=0.9, en;q=0.8", "en"},
      {"de-CH", "de"},
      {"en-US,en;q=0.9", "en"},
      {"en_US", "de"},
      {" en", "en"},
      {"en ;q=0.5", "de"},
      {"EN", "de"},
      {"*", "de"},
      {",,,", "de"},
      {"en-", "en"},
      {"-en", "de"},
  };
  auto service = New();
  for (const auto& [header, language] : cases) {
    EXPECT_EQ(service->detectLanguage(header), language) << "'" << header << "'";
  }
}

// Records what the language middleware passed on.
struct Seen {
  bool called = false;
  std::string path, query, language;
  bool dropped_final_slash = false;
  // Only meant for a null check: Serve gives up its own hold on the service when it returns, so do
  // not call through this pointer afterwards.
  const Service* service = nullptr;
};

// An empty accept sends no Accept-Language header at all. path_after receives the path of the
// caller's own request once the handler is done, which shows whether the middleware rewrote that
// object or a copy.
support::Response Serve(std::string method, std::string_view target, std::string_view accept,
                     Seen& seen, std::string* path_after = nullptr) {
  auto service = New();
  http::Handler handler = service->Middleware(
      [&seen](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
        seen.called = true;
        seen.path = r.URL().path;
        seen.query = r.URL().raw_query;
        seen.dropped_final_slash = r.URL().dropped_final_slash;
        const std::string* language = r.Context().Value<std::string>(kLanguageKey);
        seen.language = language ? *language : "";
        const Service* const* stored = r.Context().Value<const Service*>(kServiceKey);
        seen.service = stored ? *stored : nullptr;
        co_return;
      });
  http::Headers header;
  if (!accept.empty()) header.Set("Accept-Language", accept);
  http::Request request = support::NewRequest(std::move(method), target, header);
  support::Response response = support::ServeOnce(handler, request);
  if (path_after) *path_after = request.URL().path;
  return response;
}

TEST(LanguageMiddleware, PrefixedPathsPassWithThePrefixRemovedInTheSharedUrl) {
  // The last column tells whether a final slash was removed along with the prefix. "/de" and
  // "/de/" both arrive as "/", and only this flag keeps them apart.
  const std::tuple<std::string_view, std::string_view, std::string_view, bool> cases[] = {
      {"/de", "/", "de", false},
      {"/de/", "/", "de", true},
      {"/en/about/", "/about", "en", true},
      {"/en/images/x?y=1", "/images/x", "en", false},
      {"/de/a/b/", "/a/b", "de", true},
      {"/de/css", "/css", "de", false},
  };
  for (const auto& [target, path, language, dropped] : cases) {
    Seen seen;
    std::string outer_path;
    support::Response r = Serve("GET", target, "", seen, &outer_path);
    ASSERT_TRUE(seen.called) << target;
    EXPECT_EQ(seen.path, path) << target;
    EXPECT_EQ(outer_path, path) << "the caller sees the rewrite: " << target;
    EXPECT_EQ(seen.language, language) << target;
    EXPECT_EQ(seen.dropped_final_slash, dropped) << target;
    EXPECT_NE(seen.service, nullptr);
  }
}

TEST(LanguageMiddleware, OtherPathsAreRedirectedToTheVisitorsLanguage) {
  // The path is decoded first, then only control and non-ASCII bytes are escaped again. "%20"
  // therefore turns into a plain space, while CR and LF stay "%0d%0a" and cannot begin a new
  // header line. The query is copied unchanged, and a bare "?" disappears. Unsupported or
  // upper-case prefixes such as "/fr" and "/EN" are kept as ordinary path segments.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/", "en-US,en;q=0.9", "/en/"},
      {"/about?x=1&y=2", "", "/de/about?x=1&y=2"},
      {"/about?", "", "/de/about"},
      {"/EN/about", "", "/de/EN/about"},
      {"/deutsch", "", "/de/deutsch"},
      {"/fr/about", "fr, en", "/en/fr/about"},
      {"/images/abc", "en", "/en/images/abc"},
      {"/%C3%BCber", "", "/de/%c3%bcber"},
      {"/a%00b", "", "/de/a%00b"},
      {"/a%0D%0ALocation:%20x%7F", "", "/de/a%0d%0aLocation: x%7f"},
      {"/%09x?q=%00", "", "/de/%09x?q=%00"},
  };
  for (const auto& [target, accept, location] : cases) {
    Seen seen;
    support::Response r = Serve("GET", target, accept, seen);
    EXPECT_FALSE(seen.called) << target;
    EXPECT_EQ(r.status, 302) << target;
    EXPECT_EQ(r.header.Get("Location"), location) << target;
  }
}

// One Seen serves all three requests, so the final check covers each of them. HEAD gets the type
// without the body, and POST gets neither.
TEST(LanguageMiddleware, RedirectBodyAndTypeDependOnTheMethod) {
  Seen seen;
  support::Response get = Serve("GET", "/a&b", "", seen);
  EXPECT_EQ(get.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body, "<a href=\"/de/a&amp;b\">Found</a>.\n\n");
  support::Response head = Serve("HEAD", "/a", "", seen);
  EXPECT_EQ(head.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");
  support::Response post = Serve("POST", "/a", "", seen);
  EXPECT_EQ(post.status, 302);
  EXPECT_FALSE(post.header.Has("Content-Type"));
  EXPECT_EQ(post.body, "");
  EXPECT_FALSE(seen.called);
}

}  // namespace
}  // namespace tavelin::translate
