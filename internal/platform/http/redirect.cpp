/*
 * Answers with a redirect whose target is kept as given when it names a scheme or host, and is
 * otherwise resolved against the request path. A Content-Type that the caller set beforehand
 * suppresses both the default type and the link body.
 */
#include "internal/platform/http/redirect.h"

#include <string>

#include "internal/platform/html/escape.h"
#include "internal/platform/http/url.h"

namespace tavelin::http {
namespace {

bool HasSchemeOrHost(std::string_view url) {
  if (url.starts_with("//")) return true;
  size_t colon = url.find(':');
  return colon != std::string_view::npos && url.find_first_of("/?#") > colon;
}

std::string AbsoluteCleanURL(std::string_view url, std::string_view request_path) {
  std::string target(url);
  if (target.empty() || target.front() != '/') {
    std::string_view old = request_path.empty() ? std::string_view("/") : request_path;
    target = std::string(old.substr(0, old.rfind('/') + 1)) + target;
  }
  std::string query;
  // The query is set aside so that CleanPath cannot rewrite dots or slashes inside it.
  if (size_t q = target.find('?'); q != std::string::npos) {
    query = target.substr(q);
    target.resize(q);
  }
  bool trailing = target.ends_with('/');
  target = CleanPath(target);
  if (trailing && !target.ends_with('/')) target += '/';
  return target + query;
}

}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code) {
  std::string target =
      HasSchemeOrHost(url) ? std::string(url) : AbsoluteCleanURL(url, r.URL().path);
  bool had_content_type = w.Header().Has("Content-Type");
  w.Header().Set("Location", EscapeLocation(target));
  bool get = r.Method() == "GET";
  if (!had_content_type && (get || r.Method() == "HEAD")) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  if (!had_content_type && get) {
    w.Write("<a href=\"" + html::Escape(target) + "\">" + std::string(StatusText(code)) +
            "</a>.\n\n");
  }
}

}  // namespace tavelin::http
