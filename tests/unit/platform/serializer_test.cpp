/*
 * Checks the bytes that AppendHead and AppendContinue write ahead of a body. Heads are compared as
 * whole strings, so the order of the fields counts as well as their values. The Date changes with
 * the clock, so WithoutDate checks its form and replaces it with a fixed mark first.
 */
#include "internal/platform/http/serializer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tavelin::http {
namespace {

std::string Head(const ResponseWriter& w, unsigned version = 11, bool keep_alive = true) {
  std::string out;
  AppendHead(out, w, version, keep_alive);
  return out;
}

// The head with its Date value blanked, after checking that it has the HTTP form.
std::string WithoutDate(std::string head) {
  static const std::regex kDate(
      R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT\r\n)");
  std::string blanked = std::regex_replace(head, kDate, "Date: *\r\n");
  // A Date that is missing or malformed leaves the head unchanged, which is how it is noticed.
  EXPECT_NE(blanked, head) << "no Date in " << head;
  return blanked;
}

TEST(Serializer, AddsDateTypeLengthAndConnectionWhereMissing) {
  struct Case {
    std::string_view name;
    int status;
    std::string_view body;
    unsigned version;
    bool keep_alive;
    std::string_view head;
  };
  // Connection is written only where it departs from the version's default: close for 1.1,
  // keep-alive for 1.0. An empty body gets a length but no type, and a 304 gets neither.
  const Case cases[] = {
      {"sniffed type", 200, "hello", 11, true,
       "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 5\r\n\r\n"},
      {"empty body", 200, "", 11, false,
       "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"1.0 kept open", 404, "", 10, true,
       "HTTP/1.1 404 Not Found\r\nDate: *\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"no body allowed", 304, "", 11, true, "HTTP/1.1 304 Not Modified\r\nDate: *\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    w.WriteHeader(c.status);
    if (!c.body.empty()) w.Write(c.body);
    EXPECT_EQ(WithoutDate(Head(w, c.version, c.keep_alive)), c.head);
  }
}

TEST(Serializer, ControlBytesInValuesCannotStartAField) {
  ResponseWriter w;
  static constexpr char kHostile[] = "/a\r\nSet-Cookie: x\0y\x7f";
  // The explicit length keeps the NUL in the middle, where a plain C string would end, and leaves
  // out the literal's own terminator.
  w.Header().Set("Location", std::string_view(kHostile, sizeof kHostile - 1));
  w.Header().Set("X-Tab", "a\tb");
  w.WriteHeader(302);
  std::string head = Head(w);
  // CR, LF, NUL and DEL each become one space, hence the two spaces after "/a"; a tab stays.
  EXPECT_NE(head.find("Location: /a  Set-Cookie: x y \r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("X-Tab: a\tb\r\n"), std::string::npos) << head;
}

TEST(Serializer, InterimContinueCarriesADate) {
  std::string out;
  AppendContinue(out);
  EXPECT_EQ(WithoutDate(out), "HTTP/1.1 100 Continue\r\nDate: *\r\n\r\n");
}

}  // namespace
}  // namespace tavelin::http
