/*
 * Answers the requests of the admin port out of the callbacks in Probes. Routes wraps them in one
 * handler: /refresh and /pages go to coroutines that wait for the share, while the other paths go
 * to Answer, which finishes before it returns. Each successful body is built whole as a string and
 * then moved into the response writer. The callbacks are shared and const, so requests keep no
 * state here between them.
 */
#include "internal/admin/admin.h"

#include <boost/json.hpp>
#include <memory>
#include <string_view>
#include <utility>

#include "internal/platform/strings/strings.h"
#include "internal/platform/urls/percent.h"

namespace tavelin::admin {

const Error ErrNoSuchPage = errors::New("no such page");

namespace {

// Headers are set before WriteHeader, since a status line that has gone out can take no more of
// them.
void Text(http::ResponseWriter& w, int status, std::string body) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.WriteOwned(std::move(body));
}

// The page a refresh names in its query: the last "page" parameter that decodes.
std::optional<std::string> pageOf(std::string_view query) {
  // The parameter's name is compared as it was sent, not decoded, and a bare "page" without "=" is
  // passed over. "page=a&page=b" yields "b"; a later value that does not decode leaves the earlier
  // one standing. No value at all stands for the whole share.
  std::optional<std::string> page;
  for (std::string_view pair : strings::Split(query, '&')) {
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != "page") continue;
    if (std::optional<std::string> name = urls::FormDecode(pair.substr(equals + 1))) page = name;
  }
  return page;
}

// Holds references across co_await, so the handler that owns the Probes, the writer and the
// request must outlive the coroutine.
boost::asio::awaitable<void> refresh(const Probes& probes, http::ResponseWriter& w,
                                     const http::Request& r) {
  if (r.Method() != "POST") {
    w.Header().Set("Allow", "POST");
    http::WriteError(w, "Method Not Allowed", 405);
    co_return;
  }
  Error err = co_await probes.refresh(pageOf(r.URL().raw_query));
  if (!err) co_return Text(w, 200, "refreshed\n");
  // Must come before the general case below, or a mistyped page name would be answered as a
  // failure of the share.
  if (err == ErrNoSuchPage) co_return Text(w, 404, "no such page\n");
  Text(w, 503, "share: " + err.Message() + "\n");
}

// One line per folder. Versions en "About" with text en and de "Info" with text en give: about:
// shown; en "About"; de "Info" (text in en). A folder left out ends its line with the reason, and
// its versions are not listed.
std::string pagesText(const std::vector<PageFolder>& folders) {
  std::string text;
  for (const PageFolder& folder : folders) {
    text += folder.name + ": ";
    if (!folder.left_out.empty()) {
      text += "left out: " + folder.left_out + "\n";
      continue;
    }
    text += "shown";
    for (const PageFolder::Version& version : folder.versions) {
      text += "; " + version.language + " \"" + version.title + "\"";
      if (version.text.empty()) {
        text += " (common or no text)";
      } else if (version.text != version.language) {
        text += " (text in " + version.text + ")";
      }
    }
    text += "\n";
  }
  return text;
}

// Unlike the text form, this lists the versions of a folder that is left out too; "reason" is
// present only for such a folder.
std::string pagesJson(const std::vector<PageFolder>& folders) {
  boost::json::array list;
  for (const PageFolder& folder : folders) {
    boost::json::array versions;
    for (const PageFolder::Version& version : folder.versions) {
      versions.push_back(
          {{"language", version.language}, {"title", version.title}, {"text", version.text}});
    }
    boost::json::object entry{{"folder", folder.name}, {"shown", folder.left_out.empty()}};
    if (!folder.left_out.empty()) entry["reason"] = folder.left_out;
    entry["versions"] = std::move(versions);
    list.push_back(std::move(entry));
  }
  return boost::json::serialize(boost::json::object{{"pages", std::move(list)}}) + "\n";
}

boost::asio::awaitable<void> pages(const Probes& probes, http::ResponseWriter& w,
                                   const http::Request& r) {
  if (r.Method() != "GET" && r.Method() != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    http::WriteError(w, "Method Not Allowed", 405);
    co_return;
  }
  Result<std::vector<PageFolder>> folders = co_await probes.pages();
  if (!folders.ok()) co_return Text(w, 503, "share: " + folders.error().Message() + "\n");
  bool json = false;
  for (std::string_view pair : strings::Split(r.URL().raw_query, '&')) {
    // Only this exact spelling counts, undecoded and anywhere in the query; any other format gets
    // the text.
    if (pair == "format=json") json = true;
  }
  if (!json) co_return Text(w, 200, pagesText(folders.value()));
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteOwned(pagesJson(folders.value()));
}

void Answer(const Probes& probes, http::ResponseWriter& w, const http::Request& r) {
  std::string_view path = r.URL().path;
  // The path is judged before the method, so an unknown path is 404 for every method. /refresh and
  // /pages also end here when their callback is empty.
  if (path != "/healthz" && path != "/readyz" && path != "/metrics") {
    http::WriteError(w, "404 page not found", 404);
    return;
  }
  if (r.Method() != "GET" && r.Method() != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    http::WriteError(w, "Method Not Allowed", 405);
    return;
  }
  // Asks no probe, so it stays 200 while /readyz answers 503.
  if (path == "/healthz") return Text(w, 200, "ok\n");
  if (path == "/readyz") {
    probe::Readiness readiness = probes.readiness();
    return Text(w, readiness.ready ? 200 : 503, readiness.line + "\n");
  }
  w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteOwned(probes.metrics());
}

}  // namespace

http::Handler Routes(Probes probes) {
  // Copies of the lambda share this one Probes, which lives as long as the last of them.
  auto shared = std::make_shared<const Probes>(std::move(probes));
  return [shared](http::ResponseWriter& w, http::Request& r) {
    if (shared->refresh && r.URL().path == "/refresh") return refresh(*shared, w, r);
    if (shared->pages && r.URL().path == "/pages") return pages(*shared, w, r);
    Answer(*shared, w, r);
    // The answer is already written; this only gives the branch the same awaitable type as the two
    // coroutines.
    return http::Done();
  };
}

}  // namespace tavelin::admin
