#include "internal/accesslog/access_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::accesslog {
namespace {

std::vector<Network> networks(std::string_view text) { return ParseNetworks(text).value(); }

TEST(Networks, ParseAndContain) {
  struct Case {
    std::string networks, address;
    bool contained;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.8", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "203.0.113.1", true},
      {"0.0.0.0/0", "::1", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"::ffff:0:0/96", "127.0.0.1", true},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networks + " " + c.address);
    EXPECT_EQ(Contains(networks(c.networks), c.address), c.contained);
  }
  for (std::string_view invalid : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x",
                                   "10.0.0", "example.org", "10.0.0.0/8,", "10.0.0.1/-1"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(ParseNetworks(invalid));
  }
}

// The client is the last hop no trusted proxy stands for; nothing a client writes itself passes
// an untrusted hop.
TEST(ClientAddress, BelievesOnlyTrustedHops) {
  struct Case {
    std::string peer, forwarded, client;
  };
  std::vector<Network> trusted = networks("127.0.0.1, 10.0.0.0/8");
  const Case cases[] = {
      {"192.0.2.1", "203.0.113.9", "192.0.2.1"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"127.0.0.1", "198.51.100.1, 203.0.113.9, 10.0.0.2", "203.0.113.9"},
      {"127.0.0.1", " 10.0.0.3 , 10.0.0.2", "10.0.0.3"},
      {"127.0.0.1", "203.0.113.9, nonsense", "127.0.0.1"},
      {"127.0.0.1", "nonsense, 10.0.0.2", "10.0.0.2"},
      {"127.0.0.1", "2001:db8::7", "2001:db8::7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer + " [" + c.forwarded + "]");
    EXPECT_EQ(ClientAddress(c.peer, c.forwarded, trusted), c.client);
  }
}

class Lines : public testing::Test {
 protected:
  std::string line(Format format, std::vector<Network> trusted = {}) {
    Options options{.format = format, .trusted = std::move(trusted)};
    return FormatLine(options, answer_, "page", when_);
  }

  http::Headers header_;
  http::AnswerRecord answer_{.peer = "192.0.2.1",
                             .method = "GET",
                             .target = "/de/reisen?q=1",
                             .version = 11,
                             .status = 200,
                             .body_bytes = 5120,
                             .duration = std::chrono::microseconds(1503),
                             .header = &header_,
                             .route_kind = 2};
  std::chrono::system_clock::time_point when_ =
      std::chrono::sys_days(std::chrono::year(2025) / 1 / 31) + std::chrono::hours(12) +
      std::chrono::milliseconds(7);
};

TEST_F(Lines, EveryFieldInBothForms) {
  header_.Add("User-Agent", "Mozilla/5.0 X11");
  header_.Add("Referer", "https://example.org/");
  EXPECT_EQ(line(Format::kJson),
            R"({"time":"2025-01-31T12:00:00.007Z","peer":"192.0.2.1","method":"GET",)"
            R"("path":"/de/reisen?q=1","status":200,"bytes":5120,"duration":0.001503,)"
            R"("user_agent":"Mozilla/5.0 X11","referrer":"https://example.org/","route":"page"})");
  EXPECT_EQ(line(Format::kCombined),
            R"(192.0.2.1 - - [2025-01-31T12:00:00.007Z] "GET /de/reisen?q=1 HTTP/1.1" 200 5120 )"
            R"("https://example.org/" "Mozilla/5.0 X11" 0.001503 page)");
}

// A request refused before its header was read whole has neither request line nor fields.
TEST_F(Lines, ARefusalWithoutItsRequest) {
  answer_ = {.peer = "192.0.2.1", .status = 431, .route_kind = 0};
  EXPECT_EQ(line(Format::kJson),
            R"({"time":"2025-01-31T12:00:00.007Z","peer":"192.0.2.1","method":"","path":"",)"
            R"("status":431,"bytes":0,"duration":0.000000,"user_agent":"","referrer":"",)"
            R"("route":"page"})");
  EXPECT_EQ(line(Format::kCombined),
            R"(192.0.2.1 - - [2025-01-31T12:00:00.007Z] "-" 431 0 "-" "-" 0.000000 page)");
}

// Quotes, control bytes and bytes that are not UTF-8 can neither end the line nor break its
// form.
TEST_F(Lines, HostileBytesAreEscaped) {
  header_.Add("User-Agent", "a\"b\\c\x01\x7f\xff\xc3\xa4");
  answer_.target = "/x\"\n";
  EXPECT_NE(line(Format::kJson).find(R"("path":"/x\"\u000a")"), std::string::npos);
  EXPECT_NE(line(Format::kJson)
                .find(R"("user_agent":"a\"b\\c\u0001\u007f\ufffd)"
                      "\xc3\xa4\""),
            std::string::npos);
  EXPECT_NE(line(Format::kCombined).find(R"("GET /x\x22\x0A HTTP/1.1")"), std::string::npos);
  EXPECT_NE(line(Format::kCombined).find(R"("a\x22b\x5Cc\x01\x7F\xFF\xC3\xA4")"),
            std::string::npos);
}

TEST_F(Lines, TheClientBehindATrustedProxy) {
  header_.Add("X-Forwarded-For", "198.51.100.1");
  header_.Add("X-Forwarded-For", "203.0.113.9");
  EXPECT_TRUE(line(Format::kCombined).starts_with("192.0.2.1 - - ["));
  EXPECT_TRUE(line(Format::kCombined, networks("192.0.2.0/24")).starts_with("203.0.113.9 - - ["));
}

}  // namespace
}  // namespace tavelin::accesslog
