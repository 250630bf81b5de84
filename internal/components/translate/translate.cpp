/*
 * Routes requests by the language code that leads their path. A supported code is cut off and the
 * request goes on to the next handler with code and service in its context; anything else is
 * redirected to the same path under a language picked from Accept-Language. The language table is
 * filled in New and only read afterwards.
 */
#include "internal/components/translate/translate.h"

#include <algorithm>
#include <utility>

#include "internal/components/translate/context_key.h"
#include "internal/platform/http/redirect.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::translate {
namespace {

// The first non-empty segment of path, and what follows it.
std::pair<std::string_view, std::string_view> FirstSegment(std::string_view path) {
  // "/de/about/" gives "de" and "/about/"; a path without segments gives two empty views. Both
  // views point into path's storage.
  size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return {};
  size_t end = std::min(path.find('/', start), path.size());
  return {path.substr(start, end - start), path.substr(end)};
}

// "/" and the non-empty segments of rest joined by "/"; just "/" when there are none.
std::string JoinedSegments(std::string_view rest) {
  std::string path;
  path.reserve(rest.size() + 1);
  for (std::string_view segment : strings::Split(rest, '/')) {
    if (segment.empty()) continue;
    path += '/';
    path += segment;
  }
  return path.empty() ? "/" : path;
}

void RedirectToLanguage(const Service& service, http::ResponseWriter& w, http::Request& r) {
  std::string target =
      "/" + service.detectLanguage(r.Header().Get("Accept-Language")) + r.URL().path;
  if (!r.URL().raw_query.empty()) target += "?" + r.URL().raw_query;
  http::Redirect(w, r, target, 302);
}

}  // namespace

std::shared_ptr<const Service> New() {
  std::shared_ptr<Service> service(new Service());
  service->translations_ = {{"de", {{"home", "Startseite"}}}, {"en", {{"home", "Home"}}}};
  // Must be a key of translations_: a redirect to an unsupported code would be redirected again,
  // without end.
  service->default_language_ = "de";
  return service;
}

std::vector<std::string> Service::SupportedLanguages() const {
  std::vector<std::string> codes;
  for (const auto& [code, texts] : translations_) codes.push_back(code);
  return codes;
}

bool Service::IsSupported(std::string_view code) const { return translations_.contains(code); }

std::string Service::detectLanguage(std::string_view header) const {
  if (header.empty()) return default_language_;
  for (std::string_view piece : strings::Split(header, ',')) {
    piece = strings::TrimSpace(piece);
    std::string_view tag = piece.substr(0, piece.find(';'));
    if (IsSupported(tag)) return std::string(tag);
    // "fr, en-GB;q=0.5" gives "en": fr fails, then en-GB, then its base matches.
    std::string_view base = tag.substr(0, tag.find('-'));
    if (IsSupported(base)) return std::string(base);
  }
  return default_language_;
}

http::Handler Service::Middleware(http::Handler next) const {
  // Holding self keeps the service alive as long as the handler, which the bare pointer in the
  // context relies on.
  return [self = shared_from_this(), next = std::move(next)](
             http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    auto [first, rest] = FirstSegment(r.URL().path);
    if (first.empty() || !self->IsSupported(first)) {
      RedirectToLanguage(*self, w, r);
      co_return;
    }
    // A copy, because first points into the path that is replaced below.
    std::string language(first);
    http::Url& url = r.URL();
    // Read before the path is rebuilt, since JoinedSegments loses a closing slash: "/about//team/"
    // becomes "/about/team".
    url.dropped_final_slash = url.path.ends_with('/');
    url.path = JoinedSegments(rest);
    http::Request with_language = r.WithContext(r.Context()
                                                    .WithValue(kServiceKey, self.get())
                                                    .WithValue(kLanguageKey, std::move(language)));
    co_await next(w, with_language);
  };
}

}  // namespace tavelin::translate
