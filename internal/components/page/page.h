#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/components/frontmatter/frontmatter.h"
#include "internal/components/images/service.h"
#include "internal/filesystem/fs.h"
#include "internal/filesystem/time.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::log {
class Throttle;
}

// The pages of the site: every top-level folder of the share whose name begins with neither "."
// nor "_". A folder's markdown file gives the page's title, an image in it the cover.
namespace tavelin::page {

struct PageHeader {
  // The page folder's name.
  std::string UID;
  // The first level-one heading of the content file.
  std::string Title;
  // The image identifier of the cover's path; empty when the folder holds no image.
  std::string CoverImageUID;
  // When the content file was last changed, as the share lists it.
  filesystem::Time Modified;

  friend bool operator==(const PageHeader&, const PageHeader&) = default;
};

struct Page : PageHeader {
  // An HTML fragment.
  std::string Content;
  // The text's first paragraph, cut to fit a search result; empty for the sample page.
  std::string Description;
};

// A page of the markdown site as a visitor of one language gets it, its front matter applied.
struct SitePage : Page {
  // The language of the text shown: the visitor's, another one when the folder has no text in
  // theirs, "" for the folder's common name.md or when it has no text at all.
  std::string language;
  // The languages whose address shows a text of that language (all of them for a common text or
  // none at all), in the order asked for.
  std::vector<std::string> languages;
  std::optional<frontmatter::Date> date;
  std::optional<frontmatter::Date> updated;
  std::optional<double> order;
};

// A folder at the top of the share, as the markdown site takes it.
struct SiteFolder {
  std::string UID;
  // Why the home page leaves it out; empty when it is shown.
  std::string left_out;
  // The page in each language asked for, in that order, when it is shown.
  std::vector<SitePage> versions;
};

// Tiles by order (those with one first), then date (newest first, undated last), then title.
void SortForHome(std::vector<SitePage>& pages);

// A page folder that does not exist.
extern const Error ErrNotFound;
// A page folder without a usable content file or title; wrapped with the reason.
extern const Error ErrMalFormedInput;
// A content file larger than the service's limit, by its folder's listing; it is never read.
extern const Error ErrContentTooLarge;

// Content files up to this size are read; a page's text is a few KiB, its pictures lie beside it.
inline constexpr std::size_t kDefaultContentLimit = std::size_t{8} << 20;

struct Options {
  // A larger content file, by its folder's listing, fails its page unread.
  std::size_t content_limit = kDefaultContentLimit;
  // Whether a picture under a hidden name may be a page's cover; one whose address is refused
  // must not be.
  images::HiddenFiles covers = images::HiddenFiles::kServed;
  // The site's languages, whose name.<language>.md are content files of the markdown site.
  std::vector<std::string> languages = {"de", "en"};
};

// Reads the share anew on every call and keeps nothing of it; holds a reference to the store.
class Service {
 public:
  // The headers of every page that could be read, in the order the share lists them. Fails only
  // when the top of the share cannot be listed or the request was cancelled. A page that cannot
  // be read is left out: the first few are logged each, the rest counted in one line.
  boost::asio::awaitable<Result<std::vector<PageHeader>>> GetPages(context::Context ctx) const;
  // The same sample article under uid, once the folder uid has been read as a page.
  boost::asio::awaitable<Result<Page>> GetSamplePage(context::Context ctx, std::string uid) const;

  // The markdown site's calls. A content file may begin with front matter; a draft is left out
  // like a hidden folder. A folder without a text in the visitor's language shows another one's;
  // one without any text shows its cover and its name.

  // The keys of the site file "_site.md" at the top of the share; none when it is missing or
  // cannot be read (logged once).
  boost::asio::awaitable<frontmatter::Site> GetSite() const;
  // Every folder at the top of the share in listing order, shown or not, each in languages; the
  // texts rendered only with_text. Fails when the top cannot be listed or the request was
  // cancelled. A folder left out is logged once with its reason.
  boost::asio::awaitable<Result<std::vector<SiteFolder>>> GetFolders(
      context::Context ctx, std::vector<std::string> languages, bool with_text) const;
  // The page uid in the context's language, its text rendered; ErrNotFound for a name that is no
  // page folder in the top listing or a folder that is left out.
  boost::asio::awaitable<Result<SitePage>> GetSitePage(context::Context ctx, std::string uid) const;

 private:
  friend boost::asio::awaitable<Service> New(filesystem::FS& fs, Options options);
  Service(filesystem::FS& fs, Options options);

  struct Files;
  // The page folder uid's listing and the content file and cover chosen from it; a content file
  // over the limit fails here, before anything reads it.
  boost::asio::awaitable<Result<Files>> listPage(const context::Context& ctx,
                                                 std::string uid) const;
  // The title of content, from its first bytes when they settle it, else from the whole file.
  boost::asio::awaitable<Result<std::string>> readTitle(const filesystem::FileInfo& content) const;
  // ErrContentTooLarge when content is over the limit, logged at most once a minute.
  Error checkSize(const filesystem::FileInfo& content) const;
  using Names = std::shared_ptr<const std::vector<std::string>>;
  // The names of the page folders at the top of the share, as its listing gave them at most a
  // second ago on this thread.
  boost::asio::awaitable<Result<Names>> pageFolders() const;

  // The header or the error of every entry, in their order; each one is set.
  boost::asio::awaitable<std::vector<std::optional<Result<PageHeader>>>> readPageHeaders(
      const context::Context& ctx,
      const std::vector<const filesystem::BasicFileInfo*>& entries) const;
  // The content file is the one for the context's language when the folder has it, otherwise
  // the folder's plain name.md.
  boost::asio::awaitable<Result<PageHeader>> getPageHeaders(context::Context ctx,
                                                            std::string uid) const;

  struct Texts;
  // The content files of the folder uid, read, with the folder's listing.
  boost::asio::awaitable<Result<Texts>> readTexts(std::string uid) const;
  // The folder's page in each of wanted, or why it is left out; the texts rendered when pages
  // (the page folders their links may name) is given.
  SiteFolder sitePages(const Texts& texts, const std::vector<std::string>& wanted,
                       const std::vector<std::string>* pages) const;

  static constexpr std::size_t kPagesInFlight = 32;

  filesystem::FS* fs_;
  Options options_;
  // Tells this service's folder names apart from another's on the same thread.
  std::uint64_t id_;
  // Lets a "content file too large" line out once a minute; shared by the copies of the service.
  std::shared_ptr<log::Throttle> too_large_logged_;
};

// Lists the top of the share once and logs what it found; never fails. fs must outlive the
// service.
boost::asio::awaitable<Service> New(filesystem::FS& fs, Options options = {});

}  // namespace tavelin::page
