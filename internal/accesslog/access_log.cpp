/*
 * Turns one finished HTTP answer into an access log line, either a JSON object or the combined
 * format with duration and route added, and decides which client address the line names.
 * FormatLine ties this together: it settles the client, formats the time and passes both to one of
 * two line builders. X-Forwarded-For counts only when the peer itself lies in one of the
 * configured networks, which ParseNetworks reads from text. Addresses of both families are
 * compared as 16 bytes, so one prefix test serves for all. Nothing is kept between calls, and the
 * returned line has no newline.
 */
#include "internal/accesslog/access_log.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <iterator>

#include "internal/platform/clock/clock.h"
#include "internal/platform/strings/strings.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::accesslog {
namespace {

// An IPv4 address is stored in its IPv6-mapped form: ten zero bytes, two of 0xff, then its four
// bytes. The copy into a string supplies the terminating null that inet_pton needs.
std::optional<std::array<unsigned char, 16>> parseAddress(std::string_view text) {
  std::string address(text);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) return bytes;
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) != 1) return std::nullopt;
  bytes[10] = bytes[11] = 0xff;
  std::copy(std::begin(v4), std::end(v4), bytes.begin() + 12);
  return bytes;
}

// Meaningful only for text that parseAddress accepted. A mapped address written with colons counts
// as IPv6 and so takes a prefix up to 128.
bool isV4(std::string_view text) { return text.find(':') == std::string_view::npos; }

// Compares whole bytes first, then the leading bits of the last one. An IPv4 /12 is held as prefix
// 108: 13 full bytes, then mask 0xf0 on the byte at index 13. Prefix 0 matches every address, and
// a prefix above 128 would read past the array.
bool inNetwork(const Network& network, const std::array<unsigned char, 16>& bytes) {
  int bits = network.prefix;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((network.bytes[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

// Control characters and bytes that are not UTF-8 are escaped, so a hostile header can neither
// end the line nor make it invalid JSON.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (char32_t rune; std::size_t n = utf8::DecodeRune(text, i, rune)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Stepping a single byte lets decoding pick up again at the next one, and the loop moves on
      // whatever the input.
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

// As web servers escape their combined lines: quotes, backslashes and every byte that is not
// printable ASCII as \xHH.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // An empty field is written as "-", the combined format's mark for a missing value.
  if (text.empty()) out += '-';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      // A newline becomes \x0A, and a two-byte UTF-8 letter becomes two such escapes.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Without a header the result is empty, which the JSON line shows as "" and the combined line as
// "-".
std::string_view headerValue(const http::AnswerRecord& answer, std::string_view name) {
  return answer.header ? answer.header->Get(name) : std::string_view();
}

// Every X-Forwarded-For field, joined as one list in their order.
std::string forwardedFor(const http::AnswerRecord& answer) {
  std::string list;
  if (!answer.header) return list;
  for (const auto& [name, value] : *answer.header) {
    // Header names are case-insensitive. The order of the fields must be kept, because
    // ClientAddress reads the list from its end.
    if (!strings::EqualFold(name, "X-Forwarded-For")) continue;
    if (!list.empty()) list += ',';
    list += value;
  }
  return list;
}

double seconds(std::chrono::nanoseconds took) {
  return std::chrono::duration<double>(took).count();
}

// Text goes through appendJsonString, except the time, which is written as it comes and so must
// need no escaping. "peer" holds the client that FormatLine settled on, which may differ from the
// connection's peer.
std::string jsonLine(const http::AnswerRecord& answer, std::string_view client,
                     std::string_view route, std::string_view time) {
  std::string line = "{\"time\":\"";
  line += time;
  line += "\",\"peer\":";
  appendJsonString(line, client);
  line += ",\"method\":";
  appendJsonString(line, answer.method);
  line += ",\"path\":";
  appendJsonString(line, answer.target);
  fmt::format_to(std::back_inserter(line), ",\"status\":{},\"bytes\":{},\"duration\":{:.6f}",
                 answer.status, answer.body_bytes, seconds(answer.duration));
  line += ",\"user_agent\":";
  appendJsonString(line, headerValue(answer, "User-Agent"));
  line += ",\"referrer\":";
  appendJsonString(line, headerValue(answer, "Referer"));
  line += ",\"route\":";
  appendJsonString(line, route);
  line += '}';
  return line;
}

// The two dashes fill the identity and user fields of the combined format. Duration and route come
// after the standard fields, so those keep their usual places.
std::string combinedLine(const http::AnswerRecord& answer, std::string_view client,
                         std::string_view route, std::string_view time) {
  std::string line(client.empty() ? "-" : client);
  line += " - - [";
  line += time;
  line += "] ";
  // Without a method there is no request line to show, and the field becomes "-".
  if (answer.method.empty()) {
    appendQuoted(line, "");
  } else {
    // The version is one number, major times ten plus minor: 11 prints as HTTP/1.1.
    appendQuoted(line, fmt::format("{} {} HTTP/{}.{}", answer.method, answer.target,
                                   answer.version / 10, answer.version % 10));
  }
  fmt::format_to(std::back_inserter(line), " {} {} ", answer.status, answer.body_bytes);
  appendQuoted(line, headerValue(answer, "Referer"));
  line += ' ';
  appendQuoted(line, headerValue(answer, "User-Agent"));
  fmt::format_to(std::back_inserter(line), " {:.6f} {}", seconds(answer.duration), route);
  return line;
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view text) {
  if (text == "json") return Format::kJson;
  if (text == "combined") return Format::kCombined;
  return std::nullopt;
}

std::optional<Network> ParseNetwork(std::string_view text) {
  std::size_t slash = text.find('/');
  // Without a slash this is the whole text, and the prefix stays at its maximum, so a bare address
  // means just that one host.
  std::string_view address = text.substr(0, slash);
  std::optional<std::array<unsigned char, 16>> bytes = parseAddress(address);
  if (!bytes) return std::nullopt;
  int most = isV4(address) ? 32 : 128;
  int prefix = most;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars accepts a minus sign and stops at the first other character, so the sign, the end
    // and the range are each checked.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 ||
        prefix > most) {
      return std::nullopt;
    }
  }
  // An IPv4 prefix is shifted past the 96 bits of the mapped form, so /8 is stored as 104; an IPv6
  // prefix stays as it is.
  return Network{.bytes = *bytes, .prefix = prefix + (128 - most)};
}

// One bad entry refuses the whole list, and so does an empty one, such as between two commas.
std::optional<std::vector<Network>> ParseNetworks(std::string_view text) {
  std::vector<Network> networks;
  for (std::string_view entry : strings::Split(text, ',')) {
    std::optional<Network> network = ParseNetwork(strings::TrimSpace(entry));
    if (!network) return std::nullopt;
    networks.push_back(*network);
  }
  return networks;
}

// Text that is not an address belongs to no network, not even one with prefix 0.
bool Contains(const std::vector<Network>& networks, std::string_view address) {
  std::optional<std::array<unsigned char, 16>> bytes = parseAddress(address);
  if (!bytes) return false;
  for (const Network& network : networks) {
    if (inNetwork(network, *bytes)) return true;
  }
  return false;
}

// Walks the list from its end, the hop added last, for as long as the address in hand lies in a
// trusted network. With the peer and C trusted but not B, the list "A, B, C" gives B, and A is
// never read, since only B vouches for it. If every hop is trusted, the leftmost is the result.
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const std::vector<Network>& trusted) {
  std::string client(peer);
  if (!Contains(trusted, client)) return client;
  std::vector<std::string_view> hops;
  for (std::string_view hop : strings::Split(forwarded_for, ',')) hops.push_back(hop);
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::string_view address = strings::TrimSpace(*hop);
    // A hop that is no address ends what can be believed: the one before it named it.
    if (!parseAddress(address)) break;
    client = address;
    if (!Contains(trusted, client)) break;
  }
  return client;
}

std::string FormatLine(const Options& options, const http::AnswerRecord& answer,
                       std::string_view route, std::chrono::system_clock::time_point when) {
  // With no trusted networks the peer is the answer anyway, so the header is not gathered.
  std::string client = options.trusted.empty()
                           ? std::string(answer.peer)
                           : ClientAddress(answer.peer, forwardedFor(answer), options.trusted);
  std::string time = clock::Rfc3339Millis(when);
  return options.format == Format::kJson ? jsonLine(answer, client, route, time)
                                         : combinedLine(answer, client, route, time);
}

}  // namespace tavelin::accesslog
