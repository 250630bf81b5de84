/*
 * Answers health, readiness and metrics requests with plain text. Routes wraps the probes in a
 * handler, which runs Answer to the end and returns an already finished result. The probes are
 * called anew for each request that needs them.
 */
#include "internal/admin/admin.h"

#include <memory>
#include <string_view>
#include <utility>

namespace tavelin::admin {
namespace {

void Text(http::ResponseWriter& w, int status, std::string body) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.WriteOwned(std::move(body));
}

void Answer(const Probes& probes, http::ResponseWriter& w, const http::Request& r) {
  std::string_view path = r.URL().path;
  // The path is checked before the method, so a POST to an unknown path gets 404, not 405.
  if (path != "/healthz" && path != "/readyz" && path != "/metrics") {
    http::WriteError(w, "404 page not found", 404);
    return;
  }
  if (r.Method() != "GET" && r.Method() != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    http::WriteError(w, "Method Not Allowed", 405);
    return;
  }
  if (path == "/healthz") return Text(w, 200, "ok\n");
  if (path == "/readyz") {
    std::string reason = probes.not_ready();
    if (reason.empty()) return Text(w, 200, "ready\n");
    return Text(w, 503, reason + "\n");
  }
  w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteOwned(probes.metrics());
}

}  // namespace

http::Handler Routes(Probes probes) {
  // Copies of the handler share this one Probes, which lives until the last is gone.
  auto shared = std::make_shared<const Probes>(std::move(probes));
  return [shared](http::ResponseWriter& w, http::Request& r) {
    Answer(*shared, w, r);
    return http::Done();
  };
}

}  // namespace tavelin::admin
