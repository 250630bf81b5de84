#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/server.h"

// The access log: one line per answer, in JSON or in the combined form, naming the client also
// behind a trusted proxy.
namespace tavelin::accesslog {

enum class Format { kJson, kCombined };

// "json" or "combined"; nothing for anything else.
std::optional<Format> ParseFormat(std::string_view text);

// An IP network: its address (IPv4 in the IPv4-mapped form) and how many leading bits count.
struct Network {
  std::array<unsigned char, 16> bytes{};
  int prefix = 128;
};

// "192.0.2.7", "10.0.0.0/8", "::1" or "fd00::/8"; nothing for anything else.
std::optional<Network> ParseNetwork(std::string_view text);
// A comma-separated list of them, spaces around each allowed; nothing when one is invalid.
std::optional<std::vector<Network>> ParseNetworks(std::string_view text);
// Whether address, an IP address as text, lies in one of networks.
bool Contains(const std::vector<Network>& networks, std::string_view address);

// The peer; from a trusted peer, the last address of forwarded_for (an X-Forwarded-For list)
// that is not trusted itself, so that a client cannot name itself past the proxies.
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const std::vector<Network>& trusted);

struct Options {
  Format format = Format::kJson;
  std::vector<Network> trusted;
};

// The line for one answer, without its line feed; route is the name of the route that answered.
std::string FormatLine(const Options& options, const http::AnswerRecord& answer,
                       std::string_view route, std::chrono::system_clock::time_point when);

}  // namespace tavelin::accesslog
