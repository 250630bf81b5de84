/*
 * Builds the sitemap XML afresh for each request from the folders the callback yields. The
 * language list is turned once into the home page's versions, which also serve as the index that
 * tells which language each folder version was asked for in. The handler adds the home page first,
 * then each folder not left out, and the builder appends to one string that is closed and moved
 * into the response.
 */
#include "internal/handlers/handlesitemap/handlesitemap.h"

#include <algorithm>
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
  // Empty for none.
  std::string lastmod;
};

// An empty result, when the file time can't be formatted, makes Add leave out the lastmod element.
std::string lastModOf(const page::SitePage& page) {
  if (page.updated) return page.updated->LastMod();
  if (page.date) return page.date->LastMod();
  Result<std::string> modified = filesystem::FormatRFC3339(page.Modified);
  return modified.ok() ? std::move(modified).value() : std::string();
}

class Sitemap {
 public:
  explicit Sitemap(std::string_view origin) : origin_(origin), xml_(kHead) {}

  // One url element per version of the page at path below the language prefix ("" for the
  // home page), each naming all of them.
  void Add(std::string_view path, const std::vector<Version>& versions) {
    // With versions de and en and path "/a", this writes two url elements, for /de/a and /en/a,
    // each linking to both and to /a as x-default. An empty list writes nothing.
    for (const Version& version : versions) {
      xml_ += "<url><loc>" + address("/" + version.language + std::string(path)) + "</loc>";
      if (!version.lastmod.empty()) xml_ += "<lastmod>" + version.lastmod + "</lastmod>";
      for (const Version& other : versions) {
        alternate(other.language, "/" + other.language + std::string(path));
      }
      alternate("x-default", path.empty() ? "/" : path);
      xml_ += "</url>\n";
    }
  }

  // Moves the buffer out, so the object is spent afterwards; hence callable on an rvalue only.
  std::string Finish() && { return std::move(xml_) + "</urlset>\n"; }

 private:
  std::string address(std::string_view path) const {
    // The path is percent-encoded first, then the whole address is escaped for XML; the origin
    // skips the first step.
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

http::Handler New(FoldersFunc folders, std::vector<std::string> languages, std::string origin) {
  std::vector<Version> home;
  for (std::string& language : languages) home.push_back({std::move(language), ""});
  // The coroutine reads these captures through the closure, so the handler must live until it
  // finishes.
  return [folders = std::move(folders), home = std::move(home), origin = std::move(origin)](
             http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    Result<std::vector<page::SiteFolder>> pages = co_await folders(r.Context());
    if (!pages.ok()) {
      w.Header().Set("Cache-Control", "no-store");
      http::WriteError(w, "sitemap unavailable", 500);
      co_return;
    }
    Sitemap sitemap(origin);
    sitemap.Add("", home);
    for (const page::SiteFolder& folder : pages.value()) {
      if (!folder.left_out.empty()) continue;
      // The versions come in the order of the languages asked for; those that show another
      // language's text are the other page's, not pages of their own.
      std::vector<Version> own;
      // Bounded by both lists, as position i pairs a version with its language.
      for (std::size_t i = 0; i < folder.versions.size() && i < home.size(); ++i) {
        const page::SitePage& page = folder.versions[i];
        const std::string& language = home[i].language;
        if (std::find(page.languages.begin(), page.languages.end(), language) !=
            page.languages.end()) {
          own.push_back({language, lastModOf(page)});
        }
      }
      sitemap.Add("/" + folder.UID, own);
    }
    w.Header().Set("Content-Type", "application/xml; charset=utf-8");
    w.WriteOwned(std::move(sitemap).Finish());
  };
}

}  // namespace tavelin::handlesitemap
