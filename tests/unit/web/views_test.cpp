/*
 * Renders the layout, the pages and the image tile and compares their HTML with literal strings.
 * The Views fixture sends a request through two middlewares to a handler that renders a component,
 * so the layout finds the request path and the language in the context when it writes its links. A
 * request whose HX-Request header is true gets the component alone, other requests the whole
 * document; the fixture's alone and full return these two bodies. Log lines and standard output
 * are caught by LogCapture, and tests that check the log keep a capture of their own alive around
 * the request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/components/translate/translate.h"
#include "tests/support/serve_once.h"
#include "internal/templer/templer.h"
#include "tests/support/log_capture.h"
#include "web/components/image_tile.h"
#include "web/layouts/base.h"
#include "web/layouts/render.h"
#include "web/pages/article.h"
#include "web/pages/content_page.h"
#include "web/pages/home.h"
#include "web/pages/site_home.h"

namespace tavelin {
namespace {

using support::LogCapture;

// The title is part of the comparison, so these documents must be called hello whichever page they
// show.
constexpr std::string_view kHead =
    "<head><meta charset=\"UTF-8\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1.0\"><title>hello</title><link rel=\"icon\" type=\"image/png\" "
    "href=\"/favicon.png\"><link fetchpriority=\"high\" href=\"/css/output.css\" "
    "rel=\"stylesheet\"><script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script><script "
    "src=\"https://cdn.jsdelivr.net/npm/htmx-ext-preload@2.1.2\" "
    "integrity=\"sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk\" "
    "crossorigin=\"anonymous\"></script></head>";

// Puts href in as it is given, so a caller writes it already escaped.
std::string languageLink(std::string_view code, std::string_view href) {
  return "<a href=\"" + std::string(href) + "\" hreflang=\"" + std::string(code) +
         "\" data-no-translate class=\"text-white hover:underline uppercase\">" +
         std::string(code) + "</a>";
}

// Whether body is the whole document for language lang with these language links, in either
// order, and main holding main.
::testing::AssertionResult IsDocument(const std::string& body, std::string_view lang,
                                      std::string_view de_href, std::string_view en_href,
                                      std::string_view main) {
  std::string de = languageLink("de", de_href), en = languageLink("en", en_href);
  for (const std::string& nav : {de + en, en + de}) {
    std::string doc =
        "<!doctype html><html lang=\"" + std::string(lang) + "\">" + std::string(kHead) +
        "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" "
        "hx-ext=\"preload\"><header class=\"fixed z-50 mix-blend-difference p-1 "
        "w-full flex justify-between items-start\"><a class=\"text-white "
        "text-2xl\" href=\"/" +
        std::string(lang) + "\">Tavelin</a><nav class=\"flex gap-2 p-2\">" + nav +
        "</nav></header><main class=\"text-white\">" + std::string(main) + "</main></body></html>";
    if (body == doc) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not the expected document:\n" << body;
}

// The closure owns the markup because the component is rendered after this function has returned.
// Raw writes it without escaping, and Err passes on a failed write.
html::Component raw(std::string markup) {
  return html::NewComponent([markup = std::move(markup)](html::RenderContext&, html::Out& out) {
    out.Raw(markup);
    return out.Err();
  });
}

// Passes requests through the request-path capture and the language middleware, as the server
// does, to a handler that renders what make() gives.
class Views : public ::testing::Test {
 protected:
  // make is called inside the handler, after both middlewares have done their part. The coroutine
  // reads make from the lambda's capture, so handler has to live until ServeOnce returns, as it
  // does here.
  support::Response serve(std::string_view target, std::function<html::Component()> make,
                       http::Headers header = {}, bool cancel = false) {
    http::Handler handler = templer::Middleware(service_->Middleware(
        [make](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
          layouts::Render(r.Context(), w, r, make());
          co_return;
        }));
    http::Request request = support::NewRequest("GET", target, std::move(header));
    // Cancelled before it is served, so the rendering starts with a context that is already
    // cancelled.
    if (cancel) request.Cancel();
    return support::ServeOnce(handler, request);
  }

  // The body of a full render of component for target, with its log lines kept away.
  std::string full(std::string_view target, std::function<html::Component()> make) {
    LogCapture quiet;
    return serve(target, std::move(make)).body;
  }
  // The body without the layout, so that a view's own markup can be compared by itself.
  std::string alone(std::function<html::Component()> make) {
    LogCapture quiet;
    return serve("/de/", std::move(make), htmx()).body;
  }
  static http::Headers htmx() {
    http::Headers header;
    header.Set("HX-Request", "true");
    return header;
  }

  // The HX-Request lines are written at DEBUG and would be missing from the captures at INFO. The
  // level outlives a test, so TearDown sets it to INFO.
  void SetUp() override { log::SetLevel(log::Level::kDebug); }
  void TearDown() override { log::SetLevel(log::Level::kInfo); }

  std::shared_ptr<const translate::Service> service_ = translate::New();
  // Every render writes a line to standard output.
  LogCapture stdout_{1};
};

// The links come from the request path: the language is swapped, a final slash and the query are
// dropped, so /de/ gives /de and /en. Percent escapes are decoded first, which turns %20 into a
// blank, and the result is then escaped for HTML.
TEST_F(Views, BaseFramesTheBodyWithLanguageLinksForTheRequestPath) {
  struct Case {
    std::string target, lang, de, en;
  };
  const std::vector<Case> cases = {
      {"/de/x", "de", "/de/x", "/en/x"},
      {"/de/", "de", "/de", "/en"},
      {"/de", "de", "/de", "/en"},
      {"/en/about/", "en", "/de/about", "/en/about"},
      {"/en/images/abc?c=1", "en", "/de/images/abc", "/en/images/abc"},
      {"/de/Gr%C3%BC%C3%9Fe%20&%20%3Cmehr%3E", "de", "/de/Grüße &amp; &lt;mehr&gt;",
       "/en/Grüße &amp; &lt;mehr&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsDocument(full(c.target, [] { return raw("<p>body</p>"); }), c.lang, c.de, c.en,
                           "<p>body</p>"))
        << c.target;
  }
}

// Renders Base directly instead of through layouts::Render, with a title of its own and nothing
// set as child content. main must then be empty, and the document still complete.
TEST_F(Views, BaseEscapesItsTitleAndRendersWithoutChildContent) {
  http::Handler handler = templer::Middleware(service_->Middleware(
      [](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
        html::RenderContext ctx(r.Context());
        // Passes the rendered bytes on to the response. The empty Error it returns means success.
        struct Body final : html::Writer {
          explicit Body(http::ResponseWriter& w) : w(w) {}
          Error Write(std::string_view bytes) override {
            w.Write(bytes);
            return {};
          }
          http::ResponseWriter& w;
        } body(w);
        // An Error that converts to true is a failure, so this expects the rendering to succeed.
        EXPECT_FALSE(layouts::Base("<a & \"b\">").Render(ctx, body));
        co_return;
      }));
  LogCapture quiet;
  http::Request request = support::NewRequest("GET", "/en/");
  std::string body = support::ServeOnce(handler, request).body;
  EXPECT_NE(body.find("<title>&lt;a &amp; &#34;b&#34;&gt;</title>"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("<main class=\"text-white\"></main></body></html>")) << body;
}

TEST_F(Views, ImageTileEscapesItsSourceAndHoldsItsChildContent) {
  const std::string tile_begin = "<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"";
  const std::string tile_mid =
      "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full h-96 "
      "object-cover\"><div class=\"row-start-1 col-start-1\">";
  // The source is escaped as attribute text and otherwise kept as given.
  EXPECT_EQ(alone([] { return components::ImageTile("javascript:x?a=1&b=\"2\""); }),
            tile_begin + "javascript:x?a=1&amp;b=&#34;2&#34;" + tile_mid + "</div></div>");

  std::string with_child = alone([] {
    return html::NewComponent([](html::RenderContext& ctx, html::Out& out) {
      // Child content travels in the render context: it is set right before Render, and the tile
      // takes it into its inner div.
      ctx.SetChildren(raw("<b>over</b>"));
      return components::ImageTile("/images/abc").Render(ctx, out);
    });
  });
  EXPECT_EQ(with_child, tile_begin + "/images/abc" + tile_mid + "<b>over</b></div></div>");
}

// Neither argument is escaped here, so the expected strings carry their entities themselves.
std::string tile(std::string_view src, std::string_view child) {
  return "<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"" + std::string(src) +
         "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full "
         "h-96 object-cover\"><div class=\"row-start-1 col-start-1\">" +
         std::string(child) + "</div></div>";
}

// The blank after h-full belongs to the expected markup; comparisons are exact.
std::string tileLink(std::string_view href, std::string_view title) {
  return "<a class=\"flex items-center justify-center h-full \" href=\"" + std::string(href) +
         "\" preload=\"mouseover\"><h2 class=\"text-3xl font-bold text-white hover:underline "
         "text-shadow-lg\">" +
         std::string(title) + "</h2></a>";
}

// A page without a cover still gets its tile, with /images/ and nothing behind it. The UID is put
// behind a slash, so one that looks like a scheme becomes a path. It is escaped for HTML but not
// percent-encoded, and the links carry no language.
TEST_F(Views, HomeWritesOneTilePerPageInListOrder) {
  const std::vector<page::PageHeader> headers = {
      {.UID = "travel", .Title = "Travel", .CoverImageUID = "abc"},
      {.UID = "Grüße aus Köln", .Title = "Fish & <Chips>", .CoverImageUID = ""},
      {.UID = "javascript:alert(1)", .Title = "'quoted'", .CoverImageUID = "x\"y"},
  };
  const std::string tiles =
      tile("/images/abc", tileLink("/travel", "Travel")) +
      tile("/images/", tileLink("/Grüße aus Köln", "Fish &amp; &lt;Chips&gt;")) +
      tile("/images/x&#34;y", tileLink("/javascript:alert(1)", "&#39;quoted&#39;"));
  EXPECT_EQ(alone([&] { return pages::Home(headers); }), tiles);
  EXPECT_TRUE(
      IsDocument(full("/de/", [&] { return pages::Home(headers); }), "de", "/de", "/en", tiles));
}

// No text takes the place of the missing tiles; in the document main is simply empty.
TEST_F(Views, HomeOfNoPagesIsEmpty) {
  EXPECT_EQ(alone([] { return pages::Home({}); }), "");
  EXPECT_TRUE(IsDocument(full("/en", [] { return pages::Home({}); }), "en", "/de", "/en", ""));
}

TEST_F(Views, ContentPageShowsTheFixedImageTheTitleAndTheRawContent) {
  page::Page content;
  content.UID = "travel";
  content.Title = "A <b> & c";
  // Must not show up in the result, as the page's image has a fixed address.
  content.CoverImageUID = "ignored";
  // This is HTML already and must come out unchanged, with its entity escaped once, while the
  // title above is plain text and gets escaped.
  content.Content = "<h1>LOL</h1>\n<p>a &amp; b <em>raw</em></p>";
  const std::string expected =
      tile("https://picsum.photos/1000/500",
           "<h2 class=\"flex items-center justify-center h-full text-3xl font-bold  "
           "text-shadow-lg\">A &lt;b&gt; &amp; c</h2>") +
      "<div class=\"flex items-start justify-center pt-8 bg-black min-h-screen px-12\"><section "
      "class=\"max-w-6xl w-full prose prose-invert text-justify\"><h1>LOL</h1>\n<p>a &amp; b "
      "<em>raw</em></p></section></div>";
  EXPECT_EQ(alone([&] { return pages::ContentPage(content); }), expected);
  EXPECT_TRUE(IsDocument(full("/de/travel", [&] { return pages::ContentPage(content); }), "de",
                         "/de/travel", "/en/travel", expected));
}

// Both views are rendered by an outer component that has set child content they don't ask for.
// They must neither show it nor leave it behind for whatever is rendered next with the same
// context.
TEST_F(Views, ViewsIgnoreAndClearChildContentGivenToThem) {
  for (auto make : std::vector<std::function<html::Component()>>{
           [] { return pages::Home({}); }, [] { return pages::ContentPage({}); }}) {
    std::string seen = alone([make] {
      return html::NewComponent([make](html::RenderContext& ctx, html::Out& out) {
        ctx.SetChildren(raw("STRAY"));
        if (Error err = make().Render(ctx, out)) return err;
        // TakeChildren gives what is still set, so "cleared" is written when the view has removed
        // the stray content.
        out.Raw(ctx.TakeChildren() ? "left" : "cleared");
        return out.Err();
      });
    });
    EXPECT_EQ(seen.find("STRAY"), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("cleared")) << seen;
  }
}

// The comparison is exact and minds case: True and 1 get the whole document like a missing header.
TEST_F(Views, OnlyHxRequestTrueGetsTheBodyAlone) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool alone;
  };
  const std::vector<Case> cases = {
      {"true", "true", true},          {"True", "True", false}, {"1", "1", false},
      {"absent", std::nullopt, false}, {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Headers header;
    // Absent and empty are two different requests: for the first the header isn't set at all.
    if (c.value) header.Set("HX-Request", *c.value);
    // A new capture for each case, so the counts below belong to one request.
    LogCapture log;
    support::Response answer = serve(
        "/de/x", [] { return raw("<div>b</div>"); }, header);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header.Get("Content-Type"), "text/html; charset=utf-8");
    if (c.alone) {
      EXPECT_EQ(answer.body, "<div>b</div>");
    } else {
      EXPECT_TRUE(IsDocument(answer.body, "de", "/de/x", "/en/x", "<div>b</div>"));
    }
    std::vector<std::string> hx = log.Matching(" DEBUG HX-Request ");
    ASSERT_EQ(hx.size(), 1u);
    // A missing header is logged just like an empty one.
    EXPECT_TRUE(hx[0].ends_with(" value=" + log::QuoteIfNeeded(c.value.value_or("")))) << hx[0];
    // PathForLang logs a line for each call. The body alone has no layout and so gives none, the
    // document gives three.
    EXPECT_EQ(log.Matching(" INFO path for lang ").size(), c.alone ? 0u : 3u);
    EXPECT_TRUE(log.Matching(" ERROR ").empty());
  }
}

// The line says false when the query has a key that is exactly c, with or without a value. The key
// is decoded first, so %63 counts as c, while cc, xc and the value in a=c don't. The pair c;x=1
// doesn't count either.
TEST_F(Views, TheStdoutLineTellsWhetherTheQueryNamesC) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/de/x", "layout:  true"},        {"/de/x?c", "layout:  false"},
      {"/de/x?c=", "layout:  false"},    {"/de/x?a=1&c=2", "layout:  false"},
      {"/de/x?%63=1", "layout:  false"}, {"/de/x?cc=1&xc", "layout:  true"},
      {"/de/x?a=c", "layout:  true"},    {"/de/x?c;x=1", "layout:  true"},
  };
  for (const auto& [target, line] : cases) {
    // stdout_ lives for the whole test and gathers the lines of earlier cases, so each case is
    // measured against the count before it.
    size_t before = stdout_.Lines().size();
    LogCapture quiet;
    std::string body = serve(target, [] { return raw("<p>b</p>"); }).body;
    std::vector<std::string> lines = stdout_.Lines();
    ASSERT_EQ(lines.size(), before + 1) << target;
    EXPECT_EQ(lines.back(), line) << target;
    // The printed word doesn't decide about the layout: the whole document comes in either case,
    // and its links are without the query.
    EXPECT_TRUE(IsDocument(body, "de", "/de/x", "/en/x", "<p>b</p>")) << target;
  }
}

// Runs with and without HX-Request, because the component alone and the whole document must end
// the same way.
TEST_F(Views, ACancelledRequestGetsAnEmpty200AndOneErrorLine) {
  for (bool htmx_request : {false, true}) {
    SCOPED_TRACE(htmx_request);
    LogCapture log;
    support::Response answer = serve(
        "/de/x", [] { return pages::Home({{.UID = "a", .Title = "A"}}); },
        htmx_request ? htmx() : http::Headers(), true);
    // The failed rendering is logged but doesn't change the status, and no part of the markup
    // reaches the response.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    std::vector<std::string> errors = log.Matching(" ERROR ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(
        errors[0].find(" ERROR error while rendering component err=\"context canceled\" ctx="),
        std::string::npos)
        << errors[0];
    // The header is looked at, and logged, for a cancelled request too.
    EXPECT_EQ(log.Matching(" DEBUG HX-Request ").size(), 1u);
  }
}

}  // namespace
}  // namespace tavelin
