/*
 * Renders small components into a recording writer and compares the exact bytes, the division into
 * writes and the errors returned. Components write through an Out, which escapes text, gathers
 * output into chunks and keeps the first error. Child content travels in a slot of the render
 * context: a caller sets it, and the component rendered next takes it and so empties the slot. The
 * later tests check what reaches the writer when a write fails or the request is cancelled.
 */
#include "internal/platform/html/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/platform/html/link.h"

namespace tavelin::html {
namespace {

// Records every write it receives; fails the write with number fail_at (counted from 0).
class Recorder final : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    // A failed write is not recorded, so the count stays at fail_at and later writes fail as well.
    if (writes.size() == fail_at) return errors::New("connection reset");
    writes.emplace_back(bytes);
    return {};
  }
  Error Flush() override {
    ++flushes;
    return {};
  }
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
  // With this default no write fails, since the count never gets that high.
  size_t fail_at = SIZE_MAX;
  int flushes = 0;
};

Component textOf(std::string text) {
  // The text is moved into the component, which can therefore be rendered after the caller's
  // string is gone.
  return NewComponent([text = std::move(text)](RenderContext&, Out& out) {
    out.Text(text);
    return out.Err();
  });
}

std::string render(const Component& c) {
  RenderContext ctx{context::Context()};
  Recorder w;
  // An Error is true when something failed, so a successful render is the false case.
  EXPECT_FALSE(c.Render(ctx, w));
  return w.All();
}

TEST(Escaping, ReplacesExactlyTheFiveCharactersInOnePass) {
  // One pass means that the ampersand of a new "&lt;" is not escaped again, while "&amp;" in the
  // input is plain text and becomes "&amp;amp;".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"\"quoted\" 'single'", "&#34;quoted&#34; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"Grüße, café ♥", "Grüße, café ♥"},
      {"&&<<", "&amp;&amp;&lt;&lt;"},
      {"tab\tnew\nline/=`", "tab\tnew\nline/=`"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(render(textOf(text)), escaped) << text;
  }
}

TEST(LinkCheck, PassesRelativeAndKnownSchemesAndRefusesTheRest) {
  // A colon marks a scheme only when a valid scheme name stands before it: "a/b:c" has a slash
  // first, "1a:b" starts with a digit and "foo):" holds a bracket, so all three pass as relative.
  // Known schemes match in full and in any case, which is why "https2" is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/de/about", "/de/about"},
      {"/x:javascript:alert(1)", "/x:javascript:alert(1)"},
      {"relative/path", "relative/path"},
      {"a/b:c", "a/b:c"},
      {"", ""},
      {"#fn:1", "#fn:1"},
      {"seite?zeit=10:30", "seite?zeit=10:30"},
      {"?q=javascript:x", "?q=javascript:x"},
      {"foo):", "foo):"},
      {":nothing", ":nothing"},
      {"1a:b", "1a:b"},
      {"java script:x", "java script:x"},
      {"http://example.org/", "http://example.org/"},
      {"HTTPS://example.org/", "HTTPS://example.org/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"tel:+49123", "tel:+49123"},
      {"ftp://h/f", "ftp://h/f"},
      {"FtPs://h/f", "FtPs://h/f"},
      {"javascript:alert(1)", kRefusedLink},
      {"JavaScript:alert(1)", kRefusedLink},
      {"data:text/html,x", kRefusedLink},
      {"vbscript:x", kRefusedLink},
      {"https2://x", kRefusedLink},
      {"a+b.c-d:x", kRefusedLink},
      // Browsers drop leading controls and spaces, and tabs and line breaks anywhere.
      {" \x01javascript:x", kRefusedLink},
      {"java\tscr\nip\rt:x", kRefusedLink},
      {"javascript\t:x", kRefusedLink},
      // Browsers read a backslash as "/" in http addresses: "/\host" would leave the site.
      {"/\\evil.example/", "/%5Cevil.example/"},
      {"\\\\evil.example", "%5C%5Cevil.example"},
      {"https://a.example\\@b.example/", "https://a.example%5C@b.example/"},
      {"javascript:\\", kRefusedLink},
  };
  for (const auto& [url, checked] : cases) {
    // Starts with leftover text, so that a result which still contained the buffer's earlier
    // content would not match.
    std::string encoded = "stale";
    EXPECT_EQ(CheckLink(url, encoded), checked) << url;
  }
  EXPECT_TRUE(kRefusedLink.starts_with("about:invalid#"));
}

TEST(Markup, OpenWritesAttributesInOrderCheckedAndEscaped) {
  // Only LinkAttr checks the address; the plain src keeps "javascript:x" and is merely escaped.
  // The check comes before escaping, repeated names are all written in the order given, and Raw
  // passes its markup through unchanged.
  Component c = NewComponent([](RenderContext&, Out& out) {
    out.Open("a", {{"class", "x \"y\""},
                   LinkAttr("href", "javascript:alert('&')"),
                   BareAttr("data-no-translate"),
                   LinkAttr("href", "/a?b=1&c='2'"),
                   LinkAttr("href", "/\\x")});
    out.Text("<t>");
    out.Close("a");
    out.Open("img", {{"src", "javascript:x"}});
    out.Raw("<b>&amp;</b>");
    return out.Err();
  });
  EXPECT_EQ(render(c),
            "<a class=\"x &#34;y&#34;\" href=\"about:invalid#refused-link\" data-no-translate "
            "href=\"/a?b=1&amp;c=&#39;2&#39;\" href=\"/%5Cx\">&lt;t&gt;</a><img "
            "src=\"javascript:x\"><b>&amp;</b>");
}

// Writes "[" child content "]", as a receiver of child content does.
Component frame() {
  return NewComponent([](RenderContext& ctx, Out& out) {
    // Taken before anything is rendered, so that a frame inside the children cannot find the same
    // content in the slot again.
    Component children = ctx.TakeChildren();
    out.Raw("[");
    if (Error err = children.Render(ctx, out)) return err;
    out.Raw("]");
    return out.Err();
  });
}

TEST(ChildContent, IsTakenAndClearedByTheReceiver) {
  RenderContext ctx{context::Context()};
  // The outer frame hands its own child on; the innermost frame finds the slot empty.
  ctx.SetChildren(Block([](RenderContext& ctx, Out& out) {
    out.Raw("child");
    ctx.SetChildren(Block([](RenderContext& ctx, Out& out) {
      out.Raw("grandchild");
      return frame().Render(ctx, out);
    }));
    // The slot was refilled just above, so this inner frame wraps "grandchild" and not the content
    // that is being rendered now.
    return frame().Render(ctx, out);
  }));
  Recorder w;
  EXPECT_FALSE(frame().Render(ctx, w));
  EXPECT_EQ(w.All(), "[child[grandchild[]]]");
  // Nothing may stay behind for a component rendered later with the same context.
  EXPECT_FALSE(ctx.TakeChildren());

  Recorder empty;
  // A component without a function is valid and writes nothing.
  EXPECT_FALSE(Component().Render(ctx, empty));
  EXPECT_EQ(empty.All(), "");
}

TEST(Buffering, GathersWritesIntoChunksOf4096BytesAndFlushesOnce) {
  std::string text(10000, 'x');
  // Every 97th character grows from 1 to 4 bytes, so the length before escaping cannot be used to
  // place the chunk borders.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = '<';
  Component c = NewComponent([&text](RenderContext& ctx, Out& out) {
    for (int i = 0; i < 3; ++i) {
      out.Open("p", {{"class", "c"}});
      out.Text(text);
      out.Close("p");
    }
    out.Raw(std::string(20000, 'r'));
    ctx.SetChildren(textOf("nested"));
    return frame().Render(ctx, out);
  });
  RenderContext ctx{context::Context()};
  Recorder w;
  ASSERT_FALSE(c.Render(ctx, w));

  std::string expected;
  std::string escaped;
  for (char ch : text) escaped += ch == '<' ? "&lt;" : std::string(1, ch);
  for (int i = 0; i < 3; ++i) expected += "<p class=\"c\">" + escaped + "</p>";
  expected += std::string(20000, 'r') + "[nested]";
  EXPECT_EQ(w.All(), expected);
  ASSERT_GE(w.writes.size(), 2u);
  // Holds for the 20000 raw bytes too, which must be split and not passed on in one piece.
  for (size_t i = 0; i + 1 < w.writes.size(); ++i) EXPECT_EQ(w.writes[i].size(), 4096u) << i;
  // The expected output has 50995 bytes: 12 full chunks make 49152, and 1843 are left for the last
  // write.
  EXPECT_EQ(w.writes.back().size(), expected.size() % 4096);
  // The nested frame and its child render into the same Out and must not flush on their own.
  EXPECT_EQ(w.flushes, 1);
}

TEST(Buffering, SmallOutputIsOneWriteAtTheEnd) {
  RenderContext ctx{context::Context()};
  ctx.SetChildren(textOf("a"));
  Recorder w;
  ASSERT_FALSE(frame().Render(ctx, w));
  EXPECT_EQ(w.writes, (std::vector<std::string>{"[a]"}));
}

TEST(Failure, AFailedWriteStopsTheRenderWithItsError) {
  // The function does not look at errors between its writes; the Out has to remember the failure
  // and drop what follows.
  Component big = NewComponent([](RenderContext& ctx, Out& out) {
    out.Raw(std::string(4096, 'a'));
    out.Raw(std::string(4096, 'b'));
    out.Raw("never");
    ctx.SetChildren(textOf("never either"));
    return frame().Render(ctx, out);
  });
  RenderContext ctx{context::Context()};
  Recorder w;
  // Counting from 0, the chunk of "a" goes through and the chunk of "b" fails.
  w.fail_at = 1;
  Error err = big.Render(ctx, w);
  EXPECT_EQ(err.Message(), "connection reset");
  EXPECT_EQ(w.All(), std::string(4096, 'a'));
  EXPECT_EQ(w.flushes, 0);
}

TEST(Failure, ACancelledRequestWritesNothingAndFailsWithCanceled) {
  auto cancellation = std::make_shared<context::Cancellation>();
  RenderContext ctx{context::Context(cancellation)};
  // Cancelled after the context was built: both share the cancellation object, so the render must
  // look at its present state.
  cancellation->Cancel();
  ctx.SetChildren(textOf("x"));
  Recorder w;
  EXPECT_EQ(frame().Render(ctx, w), ErrCanceled);
  // The check comes before the component's function runs, so not even the opening bracket is
  // written.
  EXPECT_EQ(w.All(), "");
  EXPECT_EQ(ErrCanceled.Message(), "context canceled");

  // Blocks of child content do not check; the components they render do.
  Component block = Block([](RenderContext& ctx, Out& out) {
    out.Raw("block;");
    return textOf("inner").Render(ctx, out);
  });
  Recorder partial;
  EXPECT_EQ(block.Render(ctx, partial), ErrCanceled);
  // Output written before the cancelled inner component was reached is still handed to the writer,
  // though the render ends with an error.
  EXPECT_EQ(partial.All(), "block;");
}

}  // namespace
}  // namespace tavelin::html
