#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"
#include "internal/probe/readiness.h"

// The routes of the admin port, which only operators and load balancers reach.
namespace tavelin::admin {

struct Probes {
  // Whether the site should get traffic now, with the line that says so or why not.
  std::function<probe::Readiness()> readiness;
  // The metrics in the Prometheus text format.
  std::function<std::string()> metrics;
  // Reads the share again now, the whole of it or one page folder, and keeps what changed;
  // ErrNoSuchPage for a page that is none. Empty when nothing is kept of the share for long.
  std::function<boost::asio::awaitable<Error>(std::optional<std::string> page)> refresh;
};

// A page folder that the top of the share does not hold.
extern const Error ErrNoSuchPage;

// GET (and HEAD) of exactly /healthz (200 while the process serves), /readyz (200, or 503, with
// the readiness line) and /metrics; with refresh, POST of /refresh (the whole share) and of
// /refresh?page=NAME, answered once done: 200, 404 for no such page, 503 with the share's error.
// 404 for every other path, 405 for other methods. Nothing is logged.
http::Handler Routes(Probes probes);

}  // namespace tavelin::admin
