#include "internal/handlers/handlesitemap/handlesitemap.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/platform/html/escape.h"
#include "internal/platform/http/url.h"

namespace tavelin::handlesitemap {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset "
    "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
    "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n";

struct Version {
  std::string language;
  std::optional<filesystem::Time> modified;
};

class Sitemap {
 public:
  explicit Sitemap(std::string_view origin) : origin_(origin), xml_(kHead) {}

  // One url element per version of the page at path below the language prefix ("" for the
  // home page), each naming all of them.
  void Add(std::string_view path, const std::vector<Version>& versions) {
    for (const Version& version : versions) {
      xml_ += "<url><loc>" + address("/" + version.language + std::string(path)) + "</loc>";
      Result<std::string> lastmod =
          version.modified ? filesystem::FormatRFC3339(*version.modified) : errors::New("none");
      if (lastmod.ok()) xml_ += "<lastmod>" + lastmod.value() + "</lastmod>";
      for (const Version& other : versions) {
        alternate(other.language, "/" + other.language + std::string(path));
      }
      alternate("x-default", path.empty() ? "/" : path);
      xml_ += "</url>\n";
    }
  }

  std::string Finish() && { return std::move(xml_) + "</urlset>\n"; }

 private:
  std::string address(std::string_view path) const {
    return html::Escape(origin_ + http::EscapePath(path));
  }

  void alternate(std::string_view language, std::string_view path) {
    xml_ += "<xhtml:link rel=\"alternate\" hreflang=\"" + html::Escape(language) + "\" href=\"" +
            address(path) + "\"/>";
  }

  std::string origin_;
  std::string xml_;
};

}  // namespace

http::Handler New(PageVersionsFunc versions, std::vector<std::string> languages,
                  std::string origin) {
  std::vector<Version> home;
  for (std::string& language : languages) home.push_back({std::move(language), std::nullopt});
  return [versions = std::move(versions), home = std::move(home), origin = std::move(origin)](
             http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    Result<std::vector<page::PageVersions>> pages = co_await versions(r.Context());
    if (!pages.ok()) {
      w.Header().Set("Cache-Control", "no-store");
      http::WriteError(w, "sitemap unavailable", 500);
      co_return;
    }
    Sitemap sitemap(origin);
    sitemap.Add("", home);
    for (const page::PageVersions& page : pages.value()) {
      std::vector<Version> own;
      for (const auto& [language, time] : page.modified) own.push_back({language, time});
      sitemap.Add("/" + page.UID, own);
    }
    w.Header().Set("Content-Type", "application/xml; charset=utf-8");
    w.WriteOwned(std::move(sitemap).Finish());
  };
}

}  // namespace tavelin::handlesitemap
