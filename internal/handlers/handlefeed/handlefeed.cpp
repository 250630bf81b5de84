/*
 * Builds an Atom document for the request's language. The handler loads the site data and the
 * folders, stamps each page that is shown and has a text, sorts the pages newest first and passes
 * them to Feed, which appends XML to one string. Feed has to be called in order: Head, then Entry
 * for each page, then Finish. The entries point into the loaded folders, so these stay alive and
 * unmoved until the last Entry.
 */
#include "internal/handlers/handlefeed/handlefeed.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/components/translate/links.h"
#include "internal/filesystem/time.h"
#include "internal/platform/html/escape.h"
#include "internal/platform/http/url.h"

namespace tavelin::handlefeed {
namespace {

std::chrono::sys_seconds instantOf(const frontmatter::Date& date) {
  using namespace std::chrono;
  sys_seconds day = sys_days{year{date.year} / month{static_cast<unsigned>(date.month)} /
                             std::chrono::day{static_cast<unsigned>(date.day)}};
  // The offset is in minutes east of UTC and is subtracted: 12:00 at +120 gives 10:00 UTC. A
  // missing offset counts as 0, which agrees with the "Z" atomTime adds.
  return day + hours{date.hour} + minutes{date.minute} + seconds{date.second} -
         minutes{date.utc_offset.value_or(0)};
}

// When an entry last changed: its front matter's updated, else its date, else its file's time.
struct Stamp {
  // Sorting uses the instant, as texts with different zones do not sort by time: 01:00+02:00 is
  // earlier than 00:00Z on the same day, though its text is greater.
  std::chrono::sys_seconds at;
  std::string text;
};

// Atom wants a full time with its zone; a day alone or a time without a zone is taken as UTC.
std::string atomTime(const frontmatter::Date& date) {
  if (date.has_time && date.utc_offset) return date.DateTime();
  frontmatter::Date utc = date;
  utc.has_time = true;
  return utc.DateTime() + "Z";
}

Stamp stampOf(const page::SitePage& page) {
  if (page.updated || page.date) {
    const frontmatter::Date& date = page.updated ? *page.updated : *page.date;
    // Both values come from the same date, so the order and the printed time cannot disagree.
    return {instantOf(date), atomTime(date)};
  }
  Result<std::string> text = filesystem::FormatRFC3339(page.Modified);
  // If the file's time cannot be formatted, the entry prints the epoch but is still sorted by its
  // real seconds.
  return {page.Modified.Seconds(), text.ok() ? std::move(text).value() : "1970-01-01T00:00:00Z"};
}

// The rendered text with its addresses absolute: the renderer writes every attribute in double
// quotes and escapes every quote in text, so an attribute's start is found as written.
std::string absoluteText(std::string_view html, std::string_view origin, std::string_view page) {
  std::string out;
  out.reserve(html.size());
  // Each round copies up to and including an opening quote, inserts a prefix if one is needed, and
  // continues at the value. The value itself is copied by the next round or by the final append.
  for (std::size_t at = 0; at < html.size();) {
    std::size_t quote = html.find("=\"", at);
    if (quote == std::string_view::npos) {
      out.append(html.substr(at));
      break;
    }
    std::size_t value = quote + 2;
    out.append(html.substr(at, value - at));
    std::string_view name = html.substr(0, quote);
    // The leading space makes the whole attribute name match, so "data-href" is not taken for
    // "href".
    bool address = name.ends_with(" href") || name.ends_with(" src");
    std::string_view rest = html.substr(value);
    // A value such as "/en/x" gets the origin in front. One starting with "//" already names a
    // host and stays as it is.
    if (address && rest.starts_with('/') && !rest.starts_with("//")) {
      out.append(origin);
    } else if (address && rest.starts_with('#')) {
      // A bare "#part" would point into the feed itself, so the page's URL goes before it.
      out.append(page);
    }
    at = value;
  }
  return out;
}

class Feed {
 public:
  Feed(std::string_view origin, std::string_view language) : origin_(origin), language_(language) {}

  // Has to come before any Entry: it assigns xml_ instead of appending, which drops whatever was
  // there. The site's title also stands in for a missing author.
  void Head(const frontmatter::Site& site, std::string_view updated, std::string_view self,
            std::string_view home) {
    std::string name = site.title.value_or("Tavelin");
    xml_ =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"";
    xml_ += " xml:lang=\"" + html::Escape(language_) + "\">\n";
    element("title", name);
    if (site.description) element("subtitle", *site.description);
    xml_ += "<link rel=\"self\" type=\"application/atom+xml\" href=\"" + address(self) + "\"/>\n";
    xml_ += "<link rel=\"alternate\" type=\"text/html\" href=\"" + address(home) + "\"/>\n";
    // The id is the home address itself, so it stays the same from one request to the next as long
    // as origin and language do.
    element("id", origin_ + http::EscapePath(home));
    element("updated", updated);
    xml_ += "<author><name>" + html::Escape(site.author.value_or(name)) + "</name></author>\n";
  }

  void Entry(const page::SitePage& page, const Stamp& stamp, std::string_view path) {
    std::string url = origin_ + http::EscapePath(path);
    // The feed element already declares the feed's language; an entry repeats it only when the
    // page is in another one.
    xml_ += page.language.empty() || page.language == language_
                ? "<entry>\n"
                : "<entry xml:lang=\"" + html::Escape(page.language) + "\">\n";
    element("title", page.Title);
    xml_ += "<link rel=\"alternate\" type=\"text/html\" href=\"" + html::Escape(url) + "\"/>\n";
    element("id", url);
    if (page.date) element("published", atomTime(*page.date));
    element("updated", stamp.text);
    if (!page.Description.empty()) element("summary", page.Description);
    xml_ += "<content type=\"html\">";
    // Addresses are completed before escaping, because absoluteText looks for the markup's raw
    // quotes. For the same reason url is passed unescaped: it is escaped here once, with the rest
    // of the content.
    html::AppendEscaped(xml_, absoluteText(page.Content, origin_, url));
    xml_ += "</content>\n</entry>\n";
  }

  // Callable only on an rvalue, since it moves the text out and leaves the Feed spent.
  std::string Finish() && { return std::move(xml_) + "</feed>\n"; }

 private:
  std::string address(std::string_view path) const {
    return html::Escape(origin_ + http::EscapePath(path));
  }
  void element(std::string_view name, std::string_view text) {
    xml_ += "<" + std::string(name) + ">" + html::Escape(text) + "</" + std::string(name) + ">\n";
  }

  std::string origin_;
  std::string language_;
  std::string xml_;
};

boost::asio::awaitable<void> feed(const page::Service& srv, const std::string& origin,
                                  http::ResponseWriter& w, http::Request& r) {
  const context::Context& ctx = r.Context();
  std::string language = translate::Language(ctx);
  frontmatter::Site site = co_await srv.GetSite();
  std::vector<std::string> wanted(1, language);
  Result<std::vector<page::SiteFolder>> folders =
      co_await srv.GetFolders(ctx, std::move(wanted), true);
  if (!folders.ok()) {
    w.Header().Set("Cache-Control", "no-store");
    http::WriteError(w, "feed unavailable", 500);
    co_return;
  }
  std::vector<std::pair<Stamp, const page::SitePage*>> entries;
  for (const page::SiteFolder& folder : folders.value()) {
    // The left_out test comes first, so front() is only called for a folder that is shown, which
    // must have at least one version.
    if (!folder.left_out.empty() || folder.versions.front().Content.empty()) continue;
    entries.emplace_back(stampOf(folder.versions.front()), &folder.versions.front());
  }
  // Stable, so pages with the same instant keep the order GetFolders gave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first.at > b.first.at; });
  Feed xml(origin, language);
  // After the sort the first entry is the newest and dates the whole feed; a feed without entries
  // uses the epoch.
  xml.Head(site, entries.empty() ? "1970-01-01T00:00:00Z" : entries.front().first.text,
           "/" + translate::Path(ctx, {"feed.xml"}), "/" + language + "/");
  for (const auto& [stamp, page] : entries) {
    xml.Entry(*page, stamp, "/" + translate::Path(ctx, {page->UID}));
  }
  w.Header().Set("Content-Type", "application/atom+xml; charset=utf-8");
  w.WriteOwned(std::move(xml).Finish());
}

}  // namespace

http::Handler New(const page::Service& srv, std::string origin) {
  return [&srv, origin = std::move(origin)](http::ResponseWriter& w, http::Request& r) {
    // The coroutine refers to the closure's origin, so the handler has to live until the response
    // is finished.
    return feed(srv, origin, w, r);
  };
}

}  // namespace tavelin::handlefeed
