/*
 * Controls a server process through a shell script: each operation builds a command line, runs it
 * and reads its trimmed output. The temporary directory is the handle that ties start, cli and
 * stop to the same server, and it is removed with the object.
 */
#include "tests/support/valkey_server.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavelin::testsupport {
namespace {

// Closes the quotes around each single quote and escapes it, so it's becomes 'it'\''s' and the
// shell sees one argument.
std::string quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string script() { return quote(std::string(TAVELIN_SOURCE_DIR) + "/scripts/valkey-server"); }

// The command's standard output without trailing white space; empty when it failed.
std::string run(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  int status = pclose(pipe);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return status == 0 ? out : "";
}

std::string startCommand(const std::string& dir, const std::string& password) {
  // The script is told this process's id as the owner.
  std::string command = script() + " start " + quote(dir) + " --owner " + std::to_string(getpid());
  if (!password.empty()) command += " --password " + quote(password);
  return command;
}

}  // namespace

std::unique_ptr<ValkeyServer> ValkeyServer::Start(const std::string& password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavelin-valkey-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern is the real directory from here on.
  if (mkdtemp(pattern.data()) == nullptr) return nullptr;
  std::string port = run(startCommand(pattern, password));
  if (port.empty()) return nullptr;
  // The constructor is private, so make_unique can't reach it.
  return std::unique_ptr<ValkeyServer>(new ValkeyServer(pattern, port));
}

ValkeyServer::~ValkeyServer() {
  Stop();
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void ValkeyServer::Stop() { run(script() + " stop " + quote(dir_)); }

// A failed start gives an empty string, which never equals the port.
bool ValkeyServer::Restart() { return run(startCommand(dir_, "")) == port_; }

std::string ValkeyServer::Cli(const std::vector<std::string>& args) const {
  std::string command = script() + " cli " + quote(dir_);
  for (const auto& arg : args) command += " " + quote(arg);
  return run(command);
}

}  // namespace tavelin::testsupport
