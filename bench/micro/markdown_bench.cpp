/*
 * Measures what turning one Markdown article into a Document costs, next to the cost of md4c's
 * parse alone. Both benchmarks build the same text before their timed loop and report throughput
 * in bytes of Markdown, so their figures compare directly. The rendering one also passes callbacks
 * that rewrite image and link addresses, so that work is part of its time.
 */
#include <benchmark/benchmark.h>
#include <md4c.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/components/markdown/markdown.h"

namespace tavelin::markdown {
namespace {

// About 5 KiB of a typical article: headings, paragraphs with emphasis and links, lists, a table,
// a quote, code and images, in the share's page-folder form.
std::string article() {
  const std::string section =
      "## Von Basel nach Mainz\n\n"
      "Der Rhein ist auf dieser Strecke **breit und ruhig**, und wer mit dem Rad unterwegs ist, "
      "findet fast überall einen Weg direkt am Ufer. Wir sind im *Mai* gefahren, als die Tage "
      "schon lang waren; mehr dazu auf der Seite [Berge](../berge/) und bei "
      "[der Bahn](https://www.bahn.de/).\n\n"
      "![Blick über den Rhein bei Sonnenuntergang](img/rhein.png \"Abends\")\n\n"
      "- Etappe 1: Basel – Breisach, 70 km\n"
      "- Etappe 2: Breisach – Straßburg, 85 km\n"
      "- Etappe 3: Straßburg – Karlsruhe, 90 km\n\n"
      "| Tag | Strecke | Höhenmeter |\n|:--|:-:|--:|\n| 1 | 70 km | 120 |\n"
      "| 2 | 85 km | 90 |\n| 3 | 90 km | 60 |\n\n"
      "> Das Schönste war der Morgen in den Auen, als der Nebel noch über dem Wasser lag.\n\n"
      "Zum Packen hat sich eine kurze Liste bewährt, `packliste.txt`, die wir vor jeder Fahrt "
      "durchgehen &amp; abhaken:\n\n"
      "```text\nZelt, Kocher, Flickzeug\n```\n\n";
  // The title appears once, then whole sections follow until the text reaches 5120 bytes, so it
  // ends up to one section longer. The size counts UTF-8 bytes, in which an umlaut takes two.
  std::string text = "# Mit dem Rad am Rhein\n\n";
  while (text.size() < 5 * 1024) text += section;
  return text;
}

Options pageOptions() {
  Options options;
  // The address is only joined from strings, so the figure holds no cost of making an image
  // identifier.
  options.image = [](std::string_view address) -> std::optional<std::string> {
    std::optional<std::string> path = ResolveSharePath("/reisen/", address);
    if (!path) return std::nullopt;
    return "/images/" + *path;
  };
  options.link = [](std::string_view address) -> std::optional<std::string> {
    std::optional<std::string> path = ResolveSharePath("/reisen/", address);
    // Only a path ending in a slash, the page-folder form, becomes a page link. The slash is then
    // cut off: "/berge/" gives "/de/berge".
    if (!path || !path->ends_with('/')) return std::nullopt;
    return "/de" + path->substr(0, path->size() - 1);
  };
  return options;
}

void BM_RenderArticle(benchmark::State& state) {
  const std::string text = article();
  const Options options = pageOptions();
  for (auto _ : state) {
    // The document is destroyed within each iteration, so freeing it is timed as well.
    Document document = Render(text, options);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RenderArticle);

// md4c's parse of the same article with callbacks that do nothing: the floor under Render.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = article();
  // Zeroing matters: md4c expects abi_version 0 and skips the debug callback when it is null.
  MD_PARSER parser{};
  parser.flags =
      MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
  // Returning 0 lets the parse go on; any other value would abort it and cut the measurement
  // short. Lambdas without captures convert to the C function pointers md4c takes.
  parser.enter_block = parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly);

}  // namespace
}  // namespace tavelin::markdown

BENCHMARK_MAIN();
