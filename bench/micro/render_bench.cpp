#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/components/translate/translate.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/log/log.h"
#include "internal/templer/templer.h"
#include "tests/support/serve_once.h"
#include "web/layouts/render.h"
#include "web/pages/home.h"

namespace tavelin {
namespace {

std::vector<page::PageHeader> headers(int n) {
  std::vector<page::PageHeader> pages;
  for (int i = 0; i < n; ++i) {
    pages.push_back({.UID = "page " + std::to_string(i),
                     .Title = "Title & more <" + std::to_string(i) + ">",
                     .CoverImageUID = std::string(60, 'A' + i % 26)});
  }
  return pages;
}

// A home page of range(0) tiles rendered as a whole document, the way a request renders it:
// through the request-path capture and the language middleware.
void BM_RenderHome(benchmark::State& state) {
  log::SetLevel(state.range(1) ? log::Level::kInfo : log::Level::kError);
  const std::vector<page::PageHeader> pages = headers(static_cast<int>(state.range(0)));
  auto translation = translate::New();
  http::Handler handler = templer::Middleware(translation->Middleware(
      [&pages](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
        layouts::Render(r.Context(), w, r, pages::Home(pages));
        co_return;
      }));
  boost::asio::io_context io;
  size_t bytes = 0;
  for (auto _ : state) {
    http::Request request = support::NewRequest("GET", "/de/");
    http::ResponseWriter w;
    coro::RunToEnd(io, handler(w, request));
    bytes += w.Body().size();
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  log::Flush();
}
// Second argument: whether the INFO "path for lang" lines are written, as the server does (run
// with standard output and error sent to /dev/null and --benchmark_out for the figures).
BENCHMARK(BM_RenderHome)->Args({20, 0})->Args({20, 1})->Args({200, 0});

}  // namespace
}  // namespace tavelin

BENCHMARK_MAIN();
