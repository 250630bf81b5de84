#include "internal/components/translate/translate.h"

#include "internal/components/translate/context_key.h"
#include "internal/platform/http/redirect.h"

namespace tavelin::translate {
namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> NonEmptySegments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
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
  service->defaultLanguage_ = "de";
  return service;
}

std::vector<std::string> Service::SupportedLanguages() const {
  std::vector<std::string> codes;
  for (const auto& [code, texts] : translations_) codes.push_back(code);
  return codes;
}

bool Service::IsSupported(std::string_view code) const { return translations_.contains(code); }

std::string Service::detectLanguage(std::string_view header) const {
  if (header.empty()) return defaultLanguage_;
  for (size_t start = 0; start <= header.size();) {
    size_t comma = std::min(header.find(',', start), header.size());
    std::string_view piece = TrimSpace(header.substr(start, comma - start));
    start = comma + 1;
    std::string_view tag = piece.substr(0, piece.find(';'));
    if (IsSupported(tag)) return std::string(tag);
    std::string_view base = tag.substr(0, tag.find('-'));
    if (IsSupported(base)) return std::string(base);
  }
  return defaultLanguage_;
}

http::Handler Service::Middleware(http::Handler next) const {
  return [self = shared_from_this(), next = std::move(next)](
             http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    std::vector<std::string_view> segments = NonEmptySegments(r.URL().path);
    if (segments.empty() || !self->IsSupported(segments.front())) {
      RedirectToLanguage(*self, w, r);
      co_return;
    }
    std::string language(segments.front());
    std::string path;
    for (size_t i = 1; i < segments.size(); ++i) path += "/" + std::string(segments[i]);
    r.URL().path = path.empty() ? "/" : std::move(path);
    http::Request with_language = r.WithContext(r.Context()
                                                    .WithValue(kServiceKey, self.get())
                                                    .WithValue(kLanguageKey, std::move(language)));
    co_await next(w, with_language);
  };
}

}  // namespace tavelin::translate
