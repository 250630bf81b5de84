#include <benchmark/benchmark.h>

#include <chrono>

#include "internal/platform/http/handler.h"
#include "internal/server/telemetry.h"

namespace {

tavelin::server::Telemetry telemetry;

// What counting one answer costs the request log, alone and with threads counting at once.
void BM_CountRequest(benchmark::State& state) {
  tavelin::http::ResponseWriter w;
  w.SetRouteKind(static_cast<std::uint8_t>(tavelin::server::RouteKind::kStatic));
  std::chrono::nanoseconds took(70'000);
  for (auto _ : state) {
    telemetry.CountRequest(w, took);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CountRequest)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
