#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/collapsing_client.h"
#include "internal/platform/asio/run_to_end.h"

namespace {

namespace asio = boost::asio;
using namespace tavelin;
using filesystem::FileInfoPtr;

// A store whose calls end at once, as a cache hit nearly does: what is left is the collapsing.
class ImmediateFS final : public filesystem::FS {
 public:
  asio::awaitable<Result<std::string>> Read(std::string) override { co_return std::string(); }
  asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string) override {
    co_return std::vector<FileInfoPtr>();
  }
  asio::awaitable<Result<FileInfoPtr>> Stat(std::string) override { co_return FileInfoPtr(); }
};

ImmediateFS immediate;
filesystem::CollapsingClient collapsing(immediate);

// One listing call, straight (0) or through the collapsing store (1), on one thread or on
// several at once asking for the same path.
void BM_ReadDir(benchmark::State& state) {
  filesystem::FS& store = state.range(0) ? static_cast<filesystem::FS&>(collapsing) : immediate;
  constexpr int kCalls = 1000;
  asio::io_context io;
  for (auto _ : state) {
    tavelin::coro::RunToEnd(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kCalls; ++i) {
        benchmark::DoNotOptimize(co_await store.ReadDir("/Reisen nach Köln/"));
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ReadDir)->Arg(0)->Arg(1)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
