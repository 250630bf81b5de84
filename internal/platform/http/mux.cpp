/*
 * Turns patterns into routes at registration and picks one route per request by comparing paths
 * segment by segment. Handle parses a pattern and appends the route; Serve redirects unclean
 * paths, splits the clean ones, asks Find for the best route, stores the wildcard values in the
 * request and calls the handler. The route list is changed and read without a lock, so
 * registration has to end before requests are served concurrently.
 */
#include "internal/platform/http/mux.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdlib>
#include <limits>

#include "internal/platform/http/redirect.h"
#include "internal/platform/http/url.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

using Parts = boost::container::small_vector<std::string_view, 8>;

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}. At most limit parts, the last one holding the rest.
Parts SplitPath(std::string_view path, size_t limit = std::numeric_limits<size_t>::max()) {
  if (path.starts_with('/')) path.remove_prefix(1);
  Parts parts;
  for (std::string_view part : strings::Split(path, '/', limit)) parts.push_back(part);
  return parts;
}

}  // namespace

void ServeMux::Handle(std::string_view pattern, Handler handler) {
  Route route;
  route.handler = std::move(handler);
  if (Parse(pattern, route)) std::abort();
  // The count is taken before the move below, which leaves route.segments empty. Serve derives its
  // split limit from it.
  max_segments_ = std::max(max_segments_, route.segments.size());
  routes_.push_back(std::move(route));
}

Error ServeMux::Parse(std::string_view pattern, Route& route) {
  // Only the first space separates the method, so a second one would start the path and fail the
  // "/" test.
  if (size_t space = pattern.find(' '); space != std::string_view::npos) {
    route.method = std::string(pattern.substr(0, space));
    pattern = pattern.substr(space + 1);
  }
  if (!pattern.starts_with('/')) return errors::New("pattern must begin with \"/\"");
  Parts parts = SplitPath(pattern);
  // Popping the marker leaves only real segments: "/a/{$}" becomes {a} with anchor, "/a/" becomes
  // {a} with prefix, and "/" becomes a prefix with no segments at all.
  if (parts.back() == "{$}") {
    route.anchor = true;
    parts.pop_back();
  } else if (parts.back().empty()) {
    route.prefix = true;
    parts.pop_back();
  }
  for (std::string_view part : parts) {
    if (part.empty()) return errors::New("pattern has an empty segment");
    if (part.starts_with('{') && part.ends_with('}')) {
      std::string_view name = part.substr(1, part.size() - 2);
      // A "{$}" that is still here was not the last segment, so the end anchor is refused in the
      // middle of a pattern.
      if (name.empty() || name == "$") return errors::New("bad wildcard in pattern");
      route.segments.push_back({Kind::kWildcard, std::string(name)});
    } else {
      route.segments.push_back({Kind::kLiteral, std::string(part)});
    }
  }
  return {};
}

bool ServeMux::MethodMatches(const Route& route, std::string_view method) {
  return route.method.empty() || route.method == method ||
         (route.method == "GET" && method == "HEAD");
}

bool ServeMux::PathMatches(const Route& route, std::span<const std::string_view> parts) {
  size_t n = route.segments.size();
  // An anchored route needs one part more than its segments, the empty one after the final "/":
  // "/a/{$}" has n = 1 and matches {"a", ""}.
  if (route.prefix ? parts.size() < n : parts.size() != n + (route.anchor ? 1 : 0)) return false;
  for (size_t i = 0; i < n; ++i) {
    const Segment& s = route.segments[i];
    if (s.kind == Kind::kLiteral ? parts[i] != s.text : parts[i].empty()) return false;
  }
  return !route.anchor || parts[n].empty();
}

int ServeMux::RankAt(const Route& route, size_t i) {
  if (i < route.segments.size()) return route.segments[i].kind == Kind::kLiteral ? 3 : 2;
  return route.anchor ? 1 : 0;
}

// Compares from the left, and the first differing position decides: "/a/{x}" beats "/{y}/b" by 3
// to 2 at position 0. The extra position past the longer route lets "/a/{$}" beat "/a/" by 1 to 0.
// The method counts only when all positions tie.
bool ServeMux::MoreSpecific(const Route& a, const Route& b) {
  size_t n = std::max(a.segments.size(), b.segments.size()) + 1;
  for (size_t i = 0; i < n; ++i) {
    int ra = RankAt(a, i), rb = RankAt(b, i);
    if (ra != rb) return ra > rb;
  }
  return !a.method.empty() && b.method.empty();
}

const ServeMux::Route* ServeMux::Find(std::string_view method,
                                      std::span<const std::string_view> parts) const {
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    if (!MethodMatches(route, method) || !PathMatches(route, parts)) continue;
    // Equally specific routes do not replace each other, so the first one registered stays, as
    // with "/a/{x}" and "/a/{y}".
    if (best == nullptr || MoreSpecific(route, *best)) best = &route;
  }
  return best;
}

boost::asio::awaitable<void> ServeMux::Serve(ResponseWriter& w, Request& r) const {
  const std::string& path = r.URL().path;
  if (!IsCleanRequestPath(path)) {
    std::string target = EscapePath(CleanRequestPath(path));
    if (!r.URL().raw_query.empty()) target += "?" + r.URL().raw_query;
    Redirect(w, r, target, 301);
    return Done();
  }
  // No route looks further than its segments and one more, so the rest stays in one part: a
  // path of a million segments costs no more than a short one.
  Parts parts = SplitPath(path, max_segments_ + 2);
  // With a longest route of two segments the limit is 4, so "/a/b/c/d/e" arrives as {"a", "b",
  // "c", "d/e"}. The joined part lies beyond every index that PathMatches reads.
  const Route* route = Find(r.Method(), parts);
  if (route == nullptr) {
    WriteError(w, "404 page not found", 404);
    return Done();
  }
  for (size_t i = 0; i < route->segments.size(); ++i) {
    if (route->segments[i].kind == Kind::kWildcard) {
      // The value is copied because parts are views into the URL's path, which a handler can
      // change through URL().
      r.SetPathValue(route->segments[i].text, std::string(parts[i]));
    }
  }
  return route->handler(w, r);
}

Handler Serve(std::shared_ptr<const ServeMux> mux) {
  return [mux = std::move(mux)](ResponseWriter& w, Request& r) { return mux->Serve(w, r); };
}

}  // namespace tavelin::http
