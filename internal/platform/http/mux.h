#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/handler.h"

namespace tavelin::http {

// A route table. A pattern is an optional method and a space, then a path whose segments are
// literal text, a wildcard "{name}" (one non-empty segment) or, after a final "/", the end anchor
// "{$}"; a path ending in "/" is a prefix. GET also matches HEAD. Of several matching patterns the
// most specific wins. A path that is not in clean form is redirected (301) to its clean form.
class ServeMux {
 public:
  // A pattern that cannot be parsed is a programming error and aborts.
  void Handle(std::string_view pattern, Handler handler);

  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const;

 private:
  enum class Kind { kLiteral, kWildcard };
  struct Segment {
    Kind kind;
    std::string text;  // the literal, or the wildcard's name
  };
  struct Route {
    std::string method;  // "" for every method
    std::vector<Segment> segments;
    bool prefix = false;  // ends in "/": matches any remainder
    bool anchor = false;  // ends in "/{$}": matches only a final "/"
    Handler handler;
  };

  static bool MethodMatches(const Route& route, std::string_view method);
  static bool PathMatches(const Route& route, std::span<const std::string_view> parts);
  // How specific the route is at segment i: literal > wildcard > end anchor > prefix remainder.
  static int RankAt(const Route& route, size_t i);
  static bool MoreSpecific(const Route& a, const Route& b);
  static Error Parse(std::string_view pattern, Route& route);
  const Route* Find(std::string_view method, std::span<const std::string_view> parts) const;

  std::vector<Route> routes_;
  size_t max_segments_ = 0;  // of the longest pattern
};

// A handler that serves through mux.
Handler Serve(std::shared_ptr<const ServeMux> mux);

}  // namespace tavelin::http
