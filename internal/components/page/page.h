#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// When the content file of a page was last changed, per language that has one.
struct PageVersions {
  std::string UID;
  std::vector<std::pair<std::string, filesystem::Time>> modified;
};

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
};

// Reads the share anew on every call and keeps nothing of it; holds a reference to the store.
class Service {
 public:
  // The headers of every page that could be read, in the order the share lists them. Fails only
  // when the top of the share cannot be listed or the request was cancelled. A page that cannot
  // be read is left out: the first few are logged each, the rest counted in one line.
  boost::asio::awaitable<Result<std::vector<PageHeader>>> GetPages(context::Context ctx) const;
  // The page itself: its text rendered, its title and cover; ErrNotFound, decided from the top
  // listing alone, for a name that is no page folder there.
  boost::asio::awaitable<Result<Page>> GetPage(context::Context ctx, std::string uid) const;
  // The same sample article under uid, once the folder uid has been read as a page.
  boost::asio::awaitable<Result<Page>> GetSamplePage(context::Context ctx, std::string uid) const;
  // Every page that has a content file with a title in one of languages, in listing order.
  // Fails when the request was cancelled: a part of the pages is no answer.
  boost::asio::awaitable<Result<std::vector<PageVersions>>> GetVersions(
      context::Context ctx, std::vector<std::string> languages) const;

 private:
  friend boost::asio::awaitable<Service> New(filesystem::FS& fs, Options options);
  Service(filesystem::FS& fs, Options options);

  struct Files;
  struct Source;
  // The page folder uid's listing and the content file and cover chosen from it; a content file
  // over the limit fails here, before anything reads it.
  boost::asio::awaitable<Result<Files>> listPage(const context::Context& ctx,
                                                 std::string uid) const;
  // The page's header and its whole text, for the page itself.
  boost::asio::awaitable<Result<Source>> load(const context::Context& ctx, std::string uid) const;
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
