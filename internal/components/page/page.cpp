#include "internal/components/page/page.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/components/images/uid.h"
#include "internal/components/markdown/markdown.h"
#include "internal/components/page/sample_article.h"
#include "internal/components/page/text.h"
#include "internal/components/translate/context_key.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/log/log.h"
#include "internal/platform/log/throttle.h"
#include "internal/platform/memo/memo.h"

namespace tavelin::page {
namespace {

// Latin-1, so that "." takes any byte but a line feed: a title with bytes that are not valid
// UTF-8 is still found, and byte for byte.
const RE2 kTitleRGX(R"((?m)^#\s+(.+)$)", RE2::Latin1);

// The title of a page is looked for in this much of its content file first: a title comes near
// the top, and a large file then costs no more than a small one.
constexpr std::size_t kTitleStart = 64 * 1024;

// Rendered pages larger than this are made anew on every request rather than kept per thread: the
// memo bounds its keys, not its values, and a short text can make a long page.
constexpr std::size_t kKeptPageBytes = 256 * 1024;

// A share with a content file over the limit has that page fail on every view; a line a minute
// tells of it.
constexpr std::chrono::seconds kTooLargeLoggedEvery{60};

// The folders that fail in one request and get a line each; the others are counted in one line.
constexpr std::size_t kLoggedFailures = 5;

// "<cause>: <text>", recognised as cause.
class SuffixDetail final : public errors::Detail {
 public:
  SuffixDetail(Error cause, std::string text) : cause_(std::move(cause)), text_(std::move(text)) {}
  std::string Message() const override { return cause_.Message() + ": " + text_; }
  const Error* Unwrap() const override { return &cause_; }

 private:
  Error cause_;
  std::string text_;
};

Error malFormed(std::string reason) {
  return Error(std::make_shared<SuffixDetail>(ErrMalFormedInput, std::move(reason)));
}

std::string languageOf(const context::Context& ctx) {
  const auto* language = ctx.Value<std::string>(translate::kLanguageKey);
  return language ? *language : std::string();
}

// How a record reads in a log line: its path, or its name when it has none.
std::string_view describe(const filesystem::BasicFileInfo& entry) {
  const auto* info = entry.Full();
  return info ? info->Path() : entry.Name();
}

log::Value::List describe(const std::vector<filesystem::FileInfoPtr>& listing) {
  log::Value::List out;
  out.reserve(listing.size());
  for (const auto& entry : listing) out.emplace_back(describe(*entry));
  return out;
}

std::string_view describe(const filesystem::FileInfo* entry) {
  return entry ? describe(*entry) : std::string_view();
}

std::string describe(const PageHeader& header) {
  return "{" + header.UID + " " + header.Title + " " + header.CoverImageUID + "}";
}

struct PageFiles {
  const filesystem::FileInfo* content = nullptr;
  const filesystem::FileInfo* cover = nullptr;
};

// The last image is the cover; with the site's own pages, not one with a hidden name, whose
// address is no picture there. The first name.md is the content file unless a
// name.<language>.md takes its place; of those the last one counts.
PageFiles choosePageFiles(const std::vector<filesystem::FileInfoPtr>& listing,
                          std::string_view language, images::HiddenFiles covers) {
  PageFiles files;
  for (const auto& entry : listing) {
    const auto* info = entry->Full();
    if (info == nullptr) continue;
    if (info->ContentType().starts_with("image/") &&
        !(covers == images::HiddenFiles::kRefused && HasHiddenName(info->Name()))) {
      files.cover = info;
    }
    std::string_view name = info->Name();
    size_t first = name.find('.');
    size_t second = first == std::string_view::npos ? first : name.find('.', first + 1);
    size_t third = second == std::string_view::npos ? second : name.find('.', second + 1);
    if (first == std::string_view::npos || third != std::string_view::npos) continue;
    if (second == std::string_view::npos) {
      if (files.content == nullptr && name.substr(first + 1) == "md") files.content = info;
    } else if (name.substr(first + 1, second - first - 1) == language &&
               name.substr(second + 1) == "md") {
      files.content = info;
    }
  }
  return files;
}

// The first title of a text, and whether every longer text that begins with it has the same one.
struct Title {
  Result<std::string> text;
  bool settled = false;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The match runs once per distinct content and thread: the same bytes give the same title. A
// title is settled when its line ends inside the text and it does not begin with whitespace: "\s+"
// gives whitespace back to the title only when nothing else follows it, which more text may.
Title titleOf(std::string_view text) {
  static_assert(
      memo::kKeptMemos[static_cast<std::size_t>(memo::Kept::kPageTitles)].bounds.key_bytes ==
      kTitleStart);
  thread_local memo::Memo<Title> titles(memo::Kept::kPageTitles);
  return titles.Get(
      text,
      [](std::string_view content) -> Title {
        re2::StringPiece title;
        if (!RE2::PartialMatch(re2::StringPiece(content.data(), content.size()), kTitleRGX,
                               &title)) {
          return {malFormed("no matches for title")};
        }
        std::size_t end = title.data() + title.size() - content.data();
        bool settled = end < content.size() && !isSpace(title.data()[0]);
        return {std::string(title.data(), title.size()), settled};
      },
      [](const Title&) { return true; });
}

// The header of the page uid titled title, with the identifier of its cover when it has one.
Result<PageHeader> headerOf(std::string uid, std::string title, const filesystem::FileInfo& content,
                            const filesystem::FileInfo* cover) {
  PageHeader header{
      .UID = std::move(uid), .Title = std::move(title), .Modified = content.ModTime()};
  if (cover != nullptr) {
    Result<std::string> image = images::UIDFromPath(cover->Path());
    if (!image.ok()) return image.error();
    header.CoverImageUID = std::move(image).value();
  }
  return header;
}

// The folders one request could not read: the first few logged each as they fail, the rest in one
// line with their count, so that a share in trouble writes a few lines a request, not one a folder.
class FolderFailures {
 public:
  void Add(std::string_view path, const Error& err) {
    if (++count_ > kLoggedFailures) return;
    log::Error("could not open path", {{"path", path}, {"err", err}});
  }
  void Finish() const {
    if (count_ <= kLoggedFailures) return;
    log::Error("could not open path", {{"more", count_ - kLoggedFailures}});
  }

 private:
  std::size_t count_ = 0;
};

// Once a request is cancelled its reads fail at once, each with the same error: one line for all.
void logCancelled(std::size_t folders) {
  log::Error("could not open path", {{"err", context::ErrCancelled}, {"folders", folders}});
}

// An address that names a scheme: a ":" with no "/" before it.
bool hasScheme(std::string_view address) {
  size_t colon = address.find(':');
  return colon != std::string_view::npos &&
         address.substr(0, colon).find('/') == std::string_view::npos;
}

// The page folder a share path names: "/reisen/" and "/reisen" are the page reisen.
std::optional<std::string> pageFolderOf(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

}  // namespace

bool HasHiddenName(std::string_view name) { return name.starts_with('.') || name.starts_with('_'); }

Result<std::string> FirstTitle(std::string_view text) { return titleOf(text).text; }

// The text of the page uid in folder as HTML: image addresses of the share become image routes,
// links to page folders that page in language. A pure function of its inputs, so it runs once per
// distinct text and thread: the same inputs give the same document (and an image that leaves the
// share is logged once per thread, not on every request).
markdown::Document RenderText(std::string_view text, const std::string& folder,
                              const std::string& uid, const std::string& language,
                              const std::vector<std::string>& pages) {
  thread_local memo::Memo<markdown::Document> rendered(memo::Kept::kRenderedPages);
  std::string key = language + '\n' + folder + '\n';
  for (const std::string& page : pages) key.append(page).push_back('/');
  key.push_back('\n');
  size_t text_start = key.size();
  key += text;
  return rendered.Get(
      key,
      [&](std::string_view inputs) {
        markdown::Options options{
            .image = [&](std::string_view address) -> std::optional<std::string> {
              if (hasScheme(address)) return std::string(address);
              std::optional<std::string> path = markdown::ResolveSharePath(folder, address);
              Result<std::string> image =
                  path ? images::UIDFromPath(*path)
                       : Result<std::string>(errors::New("outside the share"));
              if (!image.ok()) {
                log::Warn("image dropped",
                          {{"page", uid}, {"src", address}, {"err", image.error()}});
                return std::nullopt;
              }
              return "/images/" + image.value();
            },
            .link = [&](std::string_view address) -> std::optional<std::string> {
              if (hasScheme(address)) return std::nullopt;
              size_t end = std::min(address.find_first_of("?#"), address.size());
              if (end == 0) return std::nullopt;
              std::optional<std::string> path =
                  markdown::ResolveSharePath(folder, address.substr(0, end));
              std::optional<std::string> target = path ? pageFolderOf(*path) : std::nullopt;
              if (!target || std::find(pages.begin(), pages.end(), *target) == pages.end()) {
                return std::nullopt;
              }
              return "/" + language + "/" + *target + std::string(address.substr(end));
            },
        };
        // The frame's own ids, which a heading must not take.
        options.reserved_ids = {"main", "site-header"};
        // The renderer leaves the title heading out: the page shows it above the text.
        return markdown::Render(inputs.substr(text_start), options);
      },
      [](const markdown::Document& document) {
        return document.html.size() + document.description.size() <= kKeptPageBytes;
      });
}

const Error ErrNotFound = errors::New("not found");
const Error ErrMalFormedInput = errors::New("mal formed input");
const Error ErrContentTooLarge = errors::New("content file too large");

struct Service::Files {
  // Holds the entries that content and cover point to.
  std::vector<filesystem::FileInfoPtr> listing;
  const filesystem::FileInfo* content = nullptr;
  const filesystem::FileInfo* cover = nullptr;
};

boost::asio::awaitable<Service> New(filesystem::FS& fs, Options options) {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs.ReadDir("/");
  if (!listing.ok()) log::Error("could not read dir", {{"err", listing.error()}});
  log::Info("file info", {{"info", listing.ok() ? describe(listing.value()) : log::Value::List{}}});
  co_return Service(fs, options);
}

boost::asio::awaitable<Result<std::vector<PageHeader>>> Service::GetPages(
    context::Context ctx) const {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir("/");
  if (!listing.ok()) co_return listing.error();
  std::vector<const filesystem::BasicFileInfo*> entries;
  for (const auto& entry : listing.value()) {
    if (!HasHiddenName(entry->Name())) entries.push_back(entry.get());
  }
  std::vector<std::optional<Result<PageHeader>>> read = co_await readPageHeaders(ctx, entries);
  // The pages that failed for it say nothing of the share.
  if (ctx.Cancelled()) {
    logCancelled(static_cast<std::size_t>(
        std::count_if(read.begin(), read.end(), [](const auto& h) { return !h->ok(); })));
    co_return context::ErrCancelled;
  }
  std::vector<PageHeader> headers;
  headers.reserve(read.size());
  FolderFailures failures;
  for (std::size_t i = 0; i < read.size(); ++i) {
    Result<PageHeader>& header = *read[i];
    if (!header.ok()) {
      failures.Add(entries[i]->Name(), header.error());
      continue;
    }
    headers.push_back(std::move(header).value());
  }
  failures.Finish();
  co_return headers;
}

// Up to kPagesInFlight folders are read at once, so that their cache reads leave together.
boost::asio::awaitable<std::vector<std::optional<Result<PageHeader>>>> Service::readPageHeaders(
    const context::Context& ctx,
    const std::vector<const filesystem::BasicFileInfo*>& entries) const {
  std::vector<std::optional<Result<PageHeader>>> read(entries.size());
  std::size_t next = 0;
  auto worker = [&]() -> boost::asio::awaitable<void> {
    // A cancelled read fails with its error, like the other failures of a page.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    while (next < entries.size()) {
      std::size_t i = next++;
      if (entries[i]->IsDir()) {
        read[i].emplace(co_await getPageHeaders(ctx, entries[i]->Name()));
      } else {
        // Listing a plain file fails with this very error; the share need not be asked for it.
        read[i].emplace(filesystem::NewNotAFolderError(entries[i]->Name()));
      }
    }
  };
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, worker(), boost::asio::deferred));
  std::vector<Op> workers;
  std::size_t count = std::min(entries.size(), kPagesInFlight);
  workers.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    workers.push_back(boost::asio::co_spawn(executor, worker(), boost::asio::deferred));
  }
  if (workers.empty()) co_return read;
  auto [order, failures] =
      co_await boost::asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  co_return read;
}

boost::asio::awaitable<Result<Page>> Service::GetSamplePage(context::Context ctx,
                                                            std::string uid) const {
  Result<PageHeader> header = co_await getPageHeaders(std::move(ctx), uid);
  if (log::Enabled(log::Level::kDebug)) {
    log::Debug("got page", {{"page", describe(header.ok() ? header.value() : PageHeader{})},
                            {"err", header.error()}});
  }
  if (!header.ok()) co_return header.error();
  Page page;
  page.UID = std::move(uid);
  page.Title = "This is my page Title";
  page.CoverImageUID = "uid";
  page.Content = sampleArticle();
  co_return page;
}

boost::asio::awaitable<Result<PageHeader>> Service::getPageHeaders(context::Context ctx,
                                                                   std::string uid) const {
  Result<Files> files = co_await listPage(ctx, uid);
  if (!files.ok()) co_return files.error();
  Result<std::string> title = co_await readTitle(*files->content);
  if (!title.ok()) co_return title.error();
  co_return headerOf(std::move(uid), std::move(title).value(), *files->content, files->cover);
}

boost::asio::awaitable<Result<Service::Files>> Service::listPage(const context::Context& ctx,
                                                                 std::string uid) const {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir(std::move(uid));
  if (!listing.ok()) {
    if (filesystem::IsStoreStatus(listing.error(), 404)) co_return ErrNotFound;
    co_return listing.error();
  }
  PageFiles chosen = choosePageFiles(listing.value(), languageOf(ctx), options_.covers);
  if (log::Enabled(log::Level::kDebug)) {
    log::Debug("loaded page infos",
               {{"cover", describe(chosen.cover)}, {"content", describe(chosen.content)}});
  }
  if (chosen.content == nullptr) co_return malFormed("no content file");
  if (Error err = checkSize(*chosen.content)) co_return err;
  co_return Files{
      .listing = std::move(listing).value(), .content = chosen.content, .cover = chosen.cover};
}

Error Service::checkSize(const filesystem::FileInfo& content) const {
  if (content.Size() <= 0 || static_cast<std::uint64_t>(content.Size()) <= options_.content_limit) {
    return {};
  }
  if (too_large_logged_->Due()) {
    log::Warn("content file too large", {{"path", content.Path()}, {"size", content.Size()}});
  }
  return ErrContentTooLarge;
}

boost::asio::awaitable<Result<std::string>> Service::readTitle(
    const filesystem::FileInfo& content) const {
  Result<std::string> start = co_await fs_->ReadStart(content.Path(), kTitleStart);
  if (!start.ok()) co_return start.error();
  Title title = titleOf(start.value());
  if (title.settled || start->size() < kTitleStart) co_return std::move(title.text);
  Result<std::shared_ptr<const std::string>> text = co_await fs_->ReadShared(content.Path());
  if (!text.ok()) co_return text.error();
  co_return titleOf(*text.value()).text;
}

namespace {

// The page folders change only with the share, which the cache looks at every 300 s anyway;
// keeping them for a second spares most pages an exchange with the cache for them.
constexpr std::chrono::seconds kFoldersKept{1};

struct KnownFolders {
  std::uint64_t service = 0;
  std::chrono::steady_clock::time_point until;
  std::shared_ptr<const std::vector<std::string>> names;
};

// A coroutine may go on on another thread after an exchange; this thread's record is found anew.
KnownFolders& knownFolders() {
  thread_local KnownFolders known;
  return known;
}

std::uint64_t nextServiceId() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

Service::Service(filesystem::FS& fs, Options options)
    : fs_(&fs),
      options_(options),
      id_(nextServiceId()),
      too_large_logged_(std::make_shared<log::Throttle>(kTooLargeLoggedEvery)) {}

boost::asio::awaitable<Result<Service::Names>> Service::pageFolders() const {
  auto now = std::chrono::steady_clock::now();
  if (const KnownFolders& known = knownFolders(); known.service == id_ && now < known.until) {
    memo::CountLookup(memo::Kept::kPageFolders, true);
    co_return known.names;
  }
  memo::CountLookup(memo::Kept::kPageFolders, false);
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir("/");
  if (!listing.ok()) co_return listing.error();
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& entry : listing.value()) {
    if (entry->IsDir() && !HasHiddenName(entry->Name())) names->push_back(entry->Name());
  }
  knownFolders() = {.service = id_, .until = now + kFoldersKept, .names = names};
  co_return names;
}

}  // namespace tavelin::page
