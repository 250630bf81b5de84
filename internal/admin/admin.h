#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"
#include "internal/probe/readiness.h"

// The routes of the admin port, which only operators and load balancers reach.
namespace tavelin::admin {

// A folder at the top of the share as the site takes it.
struct PageFolder {
  std::string name;
  // Why the home page leaves it out; empty when it is shown.
  std::string left_out;
  struct Version {
    std::string language;
    std::string title;
    // The language of the text shown there: another one when the folder has none in this
    // language, "" for a common text or none at all.
    std::string text;
  };
  std::vector<Version> versions;
};

struct Probes {
  // Whether the site should get traffic now, with the line that says so or why not.
  std::function<probe::Readiness()> readiness;
  // The metrics in the Prometheus text format.
  std::function<std::string()> metrics;
  // Reads the share again now, the whole of it or one page folder, and keeps what changed;
  // ErrNoSuchPage for a page that is none. Empty when nothing is kept of the share for long.
  std::function<boost::asio::awaitable<Error>(std::optional<std::string> page)> refresh;
  // Every folder at the top of the share, shown or not. Empty when the site has no such pages.
  std::function<boost::asio::awaitable<Result<std::vector<PageFolder>>>()> pages;
};

// A page folder that the top of the share does not hold.
extern const Error ErrNoSuchPage;

// GET (and HEAD) of exactly /healthz (200 while the process serves), /readyz (200, or 503, with
// the readiness line) and /metrics; with refresh, POST of /refresh (the whole share) and of
// /refresh?page=NAME, answered once done: 200, 404 for no such page, 503 with the share's error.
// With pages, GET of /pages: the folders as text a person reads, or as JSON with ?format=json;
// 503 with the error when they cannot be read. 404 for every other path, 405 for other methods.
// Nothing is logged.
http::Handler Routes(Probes probes);

}  // namespace tavelin::admin
