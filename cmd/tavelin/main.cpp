#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "build_info.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memory/heap.h"
#include "internal/platform/settings/settings.h"
#include "internal/server/config.h"
#include "internal/server/site.h"

namespace {

constexpr const char* kUsage = "Usage: tavelin [--help | --version]\n";
// As command-line programs say that they were called wrongly.
constexpr int kUsageStatus = 2;
constexpr int kRefusedStatus = 2;

int PrintHelp() {
  std::string text = kUsage;
  text +=
      "Serves the site until a signal ends it.\n"
      "Settings, from the environment (unset or empty: the default):\n";
  text += tavelin::settings::Describe();
  std::fputs(text.c_str(), stdout);
  return 0;
}

int PrintVersion() {
  std::printf("tavelin %s (revision %s)\n", tavelin::build::kVersion, tavelin::build::kRevision);
  return 0;
}

// --help or --version, the first one given; nothing to do when none is.
std::optional<int> RunArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg != "--help" && arg != "--version") {
      std::fprintf(stderr, "tavelin: unknown argument: %s\n%s", argv[i], kUsage);
      return kUsageStatus;
    }
  }
  if (argc < 2) return std::nullopt;
  return std::string_view(argv[1]) == "--help" ? PrintHelp() : PrintVersion();
}

}  // namespace

int main(int argc, char** argv) {
  tavelin::memory::KeepLargeBlocksOffTheHeap();
  if (std::optional<int> status = RunArguments(argc, argv)) return *status;
  tavelin::log::FlushOnTerminationSignals();
  // A peer or a reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  tavelin::server::Config config = tavelin::server::LoadConfig();
  if (!config.refused.empty()) {
    tavelin::log::Flush();
    return kRefusedStatus;
  }
  std::optional<tavelin::log::Level> level = config.log_level;
  // Without a chosen level, start-up logs from INFO and serving from DEBUG.
  tavelin::log::SetLevel(level.value_or(tavelin::log::Level::kInfo));
  auto site = tavelin::server::Site::New(config);
  if (tavelin::Error err = site->Listen()) {
    tavelin::log::Error("Server failed to start", {{"error", err}});
    tavelin::log::Flush();
    return 1;
  }
  // Once the servers stopped, no answer leaves without its line, so the flush writes them all.
  tavelin::log::BeforeTerminationFlush([&site](int signal) { site->Terminate(signal); });
  // The ports answer while the site is built: pages 503, readiness "starting".
  site->Start();
  site->Build();
  tavelin::log::SetLevel(level.value_or(tavelin::log::Level::kDebug));
  tavelin::log::Info("Server started", {{"addr", site->Addr()}});
  // Only a termination signal ends the process from here on.
  for (;;) ::pause();
}
