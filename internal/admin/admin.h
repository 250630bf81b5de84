#pragma once

#include <functional>
#include <string>

#include "internal/platform/http/handler.h"

// The routes of the admin port, which only operators and load balancers reach.
namespace tavelin::admin {

struct Probes {
  // Why the site should get no traffic now, in one line; "" when it is ready.
  std::function<std::string()> not_ready;
  // The metrics in the Prometheus text format.
  std::function<std::string()> metrics;
};

// GET (and HEAD) of exactly /healthz (200 while the process serves), /readyz (200, or 503 with
// the reason) and /metrics; 404 for every other path, 405 for other methods. Nothing is logged.
http::Handler Routes(Probes probes);

}  // namespace tavelin::admin
