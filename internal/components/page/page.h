#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/filesystem/time.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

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

  friend bool operator==(const PageHeader&, const PageHeader&) = default;
};

struct Page : PageHeader {
  // An HTML fragment.
  std::string Content;
  // The text's first paragraph, cut to fit a search result; empty for the sample page.
  std::string Description;
};

// What a content page shows: the same sample article for every page folder, or the folder's own
// markdown text.
enum class PageContent { kSample, kMarkdown };

// When the content file of a page was last changed, per language that has one.
struct PageVersions {
  std::string UID;
  std::vector<std::pair<std::string, filesystem::Time>> modified;
};

// A page folder that does not exist.
extern const Error ErrNotFound;
// A page folder without a usable content file or title; wrapped with the reason.
extern const Error ErrMalFormedInput;

// Reads the share anew on every call; holds a reference to the store and nothing else.
class Service {
 public:
  // The headers of every page that could be read, in the order the share lists them. Fails only
  // when the top of the share cannot be listed or the request was cancelled. A page that cannot
  // be read is left out: the first few are logged each, the rest counted in one line.
  boost::asio::awaitable<Result<std::vector<PageHeader>>> GetPages(context::Context ctx) const;
  // With sample content, the sample page under uid once the folder uid has been read as a page.
  // With markdown, the page itself; ErrNotFound, decided from the top listing alone, for a name
  // that is no page folder there.
  boost::asio::awaitable<Result<Page>> GetPage(context::Context ctx, std::string uid) const;
  // Every page that has a content file with a title in one of languages, in listing order.
  // Fails when the request was cancelled: a part of the pages is no answer.
  boost::asio::awaitable<Result<std::vector<PageVersions>>> GetVersions(
      context::Context ctx, std::vector<std::string> languages) const;

 private:
  friend boost::asio::awaitable<Service> New(filesystem::FS& fs, PageContent content);
  Service(filesystem::FS& fs, PageContent content);

  struct Source;
  // The page's header and the content file it came from.
  boost::asio::awaitable<Result<Source>> load(const context::Context& ctx, std::string uid) const;
  using Names = std::shared_ptr<const std::vector<std::string>>;
  // The names of the page folders at the top of the share, as its listing gave them at most a
  // second ago on this thread.
  boost::asio::awaitable<Result<Names>> pageFolders() const;
  boost::asio::awaitable<Result<Page>> ownPage(context::Context ctx, std::string uid) const;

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
  PageContent content_;
  // Tells this service's folder names apart from another's on the same thread.
  std::uint64_t id_;
};

// Lists the top of the share once and logs what it found; never fails. fs must outlive the
// service.
boost::asio::awaitable<Service> New(filesystem::FS& fs, PageContent content = PageContent::kSample);

}  // namespace tavelin::page
