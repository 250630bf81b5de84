/*
 * Tests how paths are built for a language and how the language and the list of languages are read
 * from a context. The tests share one service; withService puts its address and a language code
 * into a context, and tests of a missing value build the context by hand. Where log lines are part
 * of what is promised, a LogCapture lives around the calls and its lines are compared.
 */
#include "internal/components/translate/links.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/components/translate/context_key.h"
#include "internal/components/translate/translate.h"
#include "tests/support/log_capture.h"

namespace tavelin::translate {
namespace {

using support::LogCapture;

// Static, because contexts carry its bare address and don't keep the service alive.
const Service& service() {
  static const std::shared_ptr<const Service> kService = New();
  return *kService;
}

context::Context withService(std::string language) {
  return context::Context()
      .WithValue(kServiceKey, &service())
      .WithValue(kLanguageKey, std::move(language));
}

// The first segment is replaced if it is a supported language; otherwise the new language goes in
// front, so en, de, x keeps its de. The result is cleaned afterwards: en/../../x becomes ../x. An
// empty language adds no leading slash: de, x, .. leaves x/.. and that cleans to a single dot,
// while nothing to join gives an empty string.
TEST(PathForLang, ReplacesTheLanguageSegmentAndCleans) {
  struct Case {
    std::string lang;
    std::vector<std::string> segments;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"en", {"de", "about"}, "en/about"},
      {"en", {"de"}, "en"},
      {"en", {"de", ""}, "en"},
      {"en", {"de", "about", ""}, "en/about"},
      {"de", {"about"}, "de/about"},
      {"en", {"en", "de", "x"}, "en/de/x"},
      {"en", {}, "en"},
      {"en", {"", "de", "x"}, "en/de/x"},
      {"en", {"de", "a", "..", "b"}, "en/b"},
      {"en", {"de", "..", "..", "x"}, "../x"},
      {"en", {"de", ".", "x", "."}, "en/x"},
      {"en", {"de", "Grüße aus Köln"}, "en/Grüße aus Köln"},
      {"", {"de"}, ""},
      {"", {"de", ".."}, ".."},
      {"", {"de", "x", ".."}, "."},
  };
  context::Context ctx = withService("de");
  for (const auto& c : cases) {
    EXPECT_EQ(PathForLang(ctx, c.lang, c.segments), c.path)
        << c.lang << " " << ::testing::PrintToString(c.segments);
  }
}

// The line shows the segments as they were passed, before replacing and cleaning: [x ] keeps the
// blank in front of its empty last segment although the path is en/x.
TEST(PathForLang, LogsEveryCallWithTheSegments) {
  LogCapture log;
  EXPECT_EQ(PathForLang(withService("de"), "en", {"de", "about"}), "en/about");
  EXPECT_EQ(PathForLang(withService("de"), "en", {"x", ""}), "en/x");
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" INFO path for lang path=\"[de about]\"")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" INFO path for lang path=\"[x ]\"")) << lines[1];
}

// Without a service there are no languages to compare with, so the requested en is left out too
// and de, about stays de/about. The call still gives a path, and it logs the usual INFO line
// beside the error.
TEST(PathForLang, WithoutAServiceJoinsTheSegmentsAloneAfterAnError) {
  LogCapture log;
  context::Context ctx = context::Context().WithValue(kLanguageKey, std::string("de"));
  EXPECT_EQ(PathForLang(ctx, "en", {"de", "about"}), "de/about");
  EXPECT_EQ(PathForLang(context::Context(), "en", {"", ""}), "");
  std::vector<std::string> errors = log.Matching(" ERROR ");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(" ERROR could not extract translation service from context for "
                           "translating path ctx="),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(" path=\"[de about]\"")) << errors[0];
  EXPECT_EQ(log.Matching(" INFO path for lang ").size(), 2u);
}

TEST(Path, UsesTheContextsLanguage) {
  EXPECT_EQ(Path(withService("de"), {""}), "de");
  EXPECT_EQ(Path(withService("de"), {"images", "abc"}), "de/images/abc");
  EXPECT_EQ(Path(withService("en"), {"de", "x"}), "en/x");
  // A service but no language: the path is the segment alone, without a leading slash.
  context::Context no_language = context::Context().WithValue(kServiceKey, &service());
  EXPECT_EQ(Path(no_language, {"x"}), "x");
}

TEST(Language, IsTheContextsValueOrEmpty) {
  EXPECT_EQ(Language(withService("en")), "en");
  EXPECT_EQ(Language(context::Context()), "");
  // A value of another type under the key counts as missing.
  EXPECT_EQ(Language(context::Context().WithValue(kLanguageKey, 7)), "");
}

TEST(SupportedLanguages, ListsEachCodeOnceOrNoneWithoutAService) {
  std::vector<std::string> codes = SupportedLanguages(withService("de"));
  // Sorted because the test makes no claim about the order in which the codes come.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "en"}));

  // Starts after the successful call, so the one line counted below belongs to the call without a
  // service.
  LogCapture log;
  EXPECT_TRUE(SupportedLanguages(context::Context()).empty());
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(
      " ERROR could not extract translation service from context for getting supported languages"))
      << lines[0];
}

}  // namespace
}  // namespace tavelin::translate
