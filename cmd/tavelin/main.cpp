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

int PrintHelp() {
  std::string text =
      "Usage: tavelin [--help | --version]\n"
      "Serves the site until a signal ends it; other arguments are ignored.\n"
      "Settings, from the environment (unset or empty: the default):\n";
  text += tavelin::settings::Describe();
  std::fputs(text.c_str(), stdout);
  return 0;
}

int PrintVersion() {
  std::printf("tavelin %s (revision %s)\n", tavelin::build::kVersion, tavelin::build::kRevision);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tavelin::memory::KeepLargeBlocksOffTheHeap();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return PrintHelp();
    if (arg == "--version") return PrintVersion();
  }
  tavelin::log::FlushOnTerminationSignals();
  // A peer or a reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  tavelin::server::Config config = tavelin::server::LoadConfig();
  std::optional<tavelin::log::Level> level = config.log_level;
  // Without a chosen level, start-up logs from INFO and serving from DEBUG.
  tavelin::log::SetLevel(level.value_or(tavelin::log::Level::kInfo));
  auto site = tavelin::server::Site::New(config);
  tavelin::log::SetLevel(level.value_or(tavelin::log::Level::kDebug));
  tavelin::log::Info("Server started", {{"addr", site->Addr()}});
  if (tavelin::Error err = site->Listen()) {
    tavelin::log::Error("Server failed to start", {{"error", err}});
    tavelin::log::Flush();
    return 1;
  }
  // Once the servers stopped, no answer leaves without its line, so the flush writes them all.
  tavelin::log::BeforeTerminationFlush([&site](int signal) { site->Terminate(signal); });
  site->Start();
  // Only a termination signal ends the process from here on.
  for (;;) ::pause();
}
