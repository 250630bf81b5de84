#include <csignal>

#include "internal/platform/log/log.h"
#include "internal/platform/memory/heap.h"
#include "internal/server/server.h"

int main() {
  tavelin::memory::KeepLargeBlocksOffTheHeap();
  tavelin::log::FlushOnTerminationSignals();
  // A peer or a reader that went away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto server = tavelin::server::NewServer();
  tavelin::log::SetLevel(tavelin::log::Level::kDebug);
  tavelin::log::Info("Server started", {{"addr", server->Addr()}});
  tavelin::Error err = server->ListenAndServe();
  tavelin::log::Error("Server failed to start", {{"error", err}});
  tavelin::log::Flush();
  return 1;
}
