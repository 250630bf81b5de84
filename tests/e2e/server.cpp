#include "tests/e2e/server.h"

#include <algorithm>
#include <thread>

namespace tavelin::e2e {

std::regex LogLine(std::string_view text, std::string_view tail) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  std::string literal = std::regex_replace(std::string(text), kSpecial, R"(\$&)");
  return std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + literal + std::string(tail) + "$");
}

// "Server started" comes once the port is bound and the site built; a connection confirms it.
bool AwaitListening(Process& process, uint16_t port) {
  std::string started = "INFO Server started addr=:" + std::to_string(port);
  if (!process.FindLine(LogLine(started), 0, kStartTimeout)) return false;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline && !process.WaitExit(0ms)) {
    if (Connection(port).Connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::unique_ptr<Process> StartBinary(const std::optional<std::string>& port,
                                     std::vector<EnvChange> env, bool keep_stdout) {
  // Without a share of its own a test's server talks to nothing beyond this machine.
  if (std::none_of(env.begin(), env.end(),
                   [](const EnvChange& c) { return c.first == "WEBDAV_URL"; })) {
    env.emplace_back("WEBDAV_URL", std::string(kNoShare));
  }
  // Nor to a Valkey server that happens to run on its default address.
  if (std::none_of(env.begin(), env.end(),
                   [](const EnvChange& c) { return c.first == "VALKEY_ADDR"; })) {
    env.emplace_back("VALKEY_ADDR", std::string(kNoValkey));
  }
  env.emplace_back("PORT", port);
  return Process::Start(TAVELIN_BINARY, {}, env, keep_stdout);
}

std::optional<RunningServer> StartServer(const std::vector<EnvChange>& env, bool keep_stdout) {
  // Another process may take the free port before the server binds it; then try another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RunningServer server{FreePort(), nullptr};
    server.process = StartBinary(std::to_string(server.port), env, keep_stdout);
    if (server.process && AwaitListening(*server.process, server.port)) return server;
  }
  return {};
}

}  // namespace tavelin::e2e
