#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavelin::testsupport {

// A Valkey-protocol server of its own on a free 127.0.0.1 port, started by scripts/valkey-server.
// It ends with this object and, should the test process die, soon after it.
class ValkeyServer {
 public:
  // Nothing when the server cannot be started. With a password, clients must AUTH.
  static std::unique_ptr<ValkeyServer> Start(const std::string& password = "");
  ~ValkeyServer();
  ValkeyServer(const ValkeyServer&) = delete;
  ValkeyServer& operator=(const ValkeyServer&) = delete;

  void Stop();
  // The same port and password again, empty.
  bool Restart();
  std::string Address() const { return "127.0.0.1:" + port_; }

  // One command through the server's own command-line client; its output, trimmed.
  std::string Cli(const std::vector<std::string>& args) const;

 private:
  ValkeyServer(std::string dir, std::string port) : dir_(std::move(dir)), port_(std::move(port)) {}

  std::string dir_;
  std::string port_;
};

}  // namespace tavelin::testsupport
