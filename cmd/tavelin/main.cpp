#include <unistd.h>

#include <csignal>

#include "internal/platform/log/log.h"
#include "internal/server/server.h"

int main() {
  tavelin::log::FlushOnTerminationSignals();
  // A peer or a reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto server = tavelin::server::NewServer();
  tavelin::log::SetLevel(tavelin::log::Level::kDebug);
  tavelin::log::Info("Server started", {{"addr", server->Addr()}});
  if (tavelin::Error err = server->Listen()) {
    tavelin::log::Error("Server failed to start", {{"error", err}});
    tavelin::log::Flush();
    return 1;
  }
  // Once the server stopped, no answer leaves without its line, so the flush writes them all.
  tavelin::log::BeforeTerminationFlush([&server](int) { server->Stop(); });
  server->Start();
  // Only a termination signal ends the process from here on.
  for (;;) ::pause();
}
