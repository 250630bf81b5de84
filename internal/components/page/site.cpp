/*
 * Turns the folders of the share into pages of the markdown site, in two steps. readTexts lists a
 * folder, reads its content files and parses their front matter; sitePages then picks a text for
 * each wanted language, without further reads, and gives either the pages or a reason to leave the
 * folder out. GetFolders runs the first step for up to kPagesInFlight folders at a time,
 * GetSitePage for one folder named in the top listing. The records of what was already logged are
 * shared by the whole process and guarded by mutexes.
 */
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "internal/components/images/uid.h"
#include "internal/components/page/page.h"
#include "internal/components/page/text.h"
#include "internal/components/translate/context_key.h"
#include "internal/platform/log/log.h"

namespace tavelin::page {
namespace {

constexpr std::string_view kSiteFile = "_site.md";

// Warnings about one file as it is now: the same trouble in the same version of a file is told
// once, a new version of it again. Bounded, since a share may hold any number of files.
class Told {
 public:
  // True when key was not yet in the set. At kMaxTold entries the set is emptied first, so it
  // stays bounded at the price that an older warning may come out a second time.
  bool First(std::string key) {
    std::lock_guard lock(mutex_);
    if (told_.size() >= kMaxTold) told_.clear();
    return told_.insert(std::move(key)).second;
  }

 private:
  static constexpr std::size_t kMaxTold = 4096;
  std::mutex mutex_;
  std::unordered_set<std::string> told_;
};

// The key joins path, change time in seconds, message and detail, so a different error in the same
// version of a file counts as new. An entry without full info goes by its bare name.
void warnOnce(const filesystem::BasicFileInfo& file, std::string_view message,
              std::string_view detail) {
  static Told told;
  const auto* info = file.Full();
  std::string path = info ? std::string(info->Path()) : file.Name();
  std::string key = path + '\n' +
                    std::to_string(file.ModTime().Seconds().time_since_epoch().count()) + '\n' +
                    std::string(message) + '\n' + std::string(detail);
  if (!told.First(std::move(key))) return;
  log::Warn(message, {{"path", path}, {"err", detail}});
}

std::string languageOf(const context::Context& ctx) {
  const auto* language = ctx.Value<std::string>(translate::kLanguageKey);
  return language ? *language : std::string();
}

bool isCover(const filesystem::FileInfo& info, images::HiddenFiles covers) {
  return info.ContentType().starts_with("image/") &&
         !(covers == images::HiddenFiles::kRefused && HasHiddenName(info.Name()));
}

// The front matter's picture when the folder holds it, else one named cover.*, else the last one.
const filesystem::FileInfo* chooseCover(const std::vector<filesystem::FileInfoPtr>& listing,
                                        const std::optional<std::string>& named,
                                        const filesystem::BasicFileInfo* text,
                                        images::HiddenFiles covers) {
  const filesystem::FileInfo* by_name = nullptr;
  const filesystem::FileInfo* last = nullptr;
  for (const auto& entry : listing) {
    const auto* info = entry->Full();
    if (info == nullptr || !isCover(*info, covers)) continue;
    if (named && info->Name() == *named) return info;
    if (by_name == nullptr && info->Name().starts_with("cover.")) by_name = info;
    last = info;
  }
  // Reached only when no usable image bears the name from the front matter; the choice then falls
  // back to the first cover.* and after that to the last image listed. Null means that the folder
  // has no usable image.
  if (named && text) warnOnce(*text, "cover not found", *named);
  return by_name ? by_name : last;
}

// The language of a content file's name among languages: "" for name.md, nothing for a file that
// is none.
std::optional<std::string> textLanguage(std::string_view name,
                                        const std::vector<std::string>& languages) {
  if (!name.ends_with(".md") || HasHiddenName(name)) return std::nullopt;
  // With de and en, "name.de.md" is cut to "name.de" and gives "de"; "name.fr.md" and "a.b.de.md"
  // (a second dot) are no content files.
  name.remove_suffix(3);
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::string();
  if (dot == 0 || name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  std::string_view language = name.substr(dot + 1);
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
    return std::nullopt;
  }
  return std::string(language);
}

std::string folderOf(std::string_view path) {
  return std::string(path.substr(0, path.rfind('/') + 1));
}

// Runs read(0) to read(count - 1), up to at_once of them at a time.
boost::asio::awaitable<void> eachAtOnce(
    std::size_t count, std::size_t at_once,
    const std::function<boost::asio::awaitable<void>(std::size_t)>& read) {
  // Shared by the workers without a lock: nothing suspends between the test and the increment, so
  // this counts on an executor that runs them one at a time.
  std::size_t next = 0;
  auto worker = [&]() -> boost::asio::awaitable<void> {
    // A cancelled worker keeps going instead of throwing at its next co_await, so the remaining
    // indexes are still taken and GetFolders finds its slots filled, if only with errors.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    while (next < count) {
      std::size_t i = next++;
      co_await read(i);
    }
  };
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, worker(), boost::asio::deferred));
  std::vector<Op> workers;
  for (std::size_t k = 0; k < std::min(count, at_once); ++k) {
    workers.push_back(boost::asio::co_spawn(executor, worker(), boost::asio::deferred));
  }
  if (workers.empty()) co_return;
  // The workers hold references to this frame's locals, so it must wait for all of them, even
  // after a failure. Only then is the first failure, in worker order, thrown on.
  auto [order, failures] =
      co_await boost::asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// The folders left out that were not left out for the same reason the time before, each told
// once; a folder mended and broken again is told again.
class LeftOutLines {
 public:
  void Tell(const std::vector<SiteFolder>& folders) {
    std::set<std::pair<std::string, std::string>> now;
    for (const SiteFolder& folder : folders) {
      if (!folder.left_out.empty() && !HasHiddenName(folder.UID)) {
        now.emplace(folder.UID, folder.left_out);
      }
    }
    // Compare and replace sit under one lock; otherwise two listings at once could both find a
    // folder new and log it twice. Replacing the set, not adding to it, also drops folders that
    // were mended or removed.
    std::lock_guard lock(mutex_);
    for (const auto& [uid, reason] : now) {
      if (!last_.contains({uid, reason})) {
        log::Warn("page left out", {{"folder", uid}, {"reason", reason}});
      }
    }
    last_ = std::move(now);
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> last_;
};

LeftOutLines& leftOutLines() {
  static LeftOutLines lines;
  return lines;
}

}  // namespace

void SortForHome(std::vector<SitePage>& pages) {
  // Each has_value comparison settles the case where just one side has the key, so the
  // dereferences after it run only when both have one. For example: order 1, order 2, then dated
  // 2024, dated 2023, undated. Equal titles go by folder name, which keeps the result independent
  // of the listing order.
  std::stable_sort(pages.begin(), pages.end(), [](const SitePage& a, const SitePage& b) {
    if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
    if (a.order && *a.order != *b.order) return *a.order < *b.order;
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date > *b.date;
    if (a.Title != b.Title) return a.Title < b.Title;
    return a.UID < b.UID;
  });
}

struct Service::Texts {
  struct Text {
    // Borrowed from an entry of listing below, so a Text is good only as long as that listing is
    // held.
    const filesystem::FileInfo* info = nullptr;
    // "" for the common name.md.
    std::string language;
    // Null for a file over the size limit, which is recorded but never read; Body() must not be
    // called on it.
    std::shared_ptr<const std::string> bytes;
    frontmatter::Page keys;
    // Where the text after the front matter begins.
    std::size_t body_start = 0;
    // Why the file is passed over; empty when it is not.
    std::string skipped;

    std::string_view Body() const { return std::string_view(*bytes).substr(body_start); }
  };

  std::string uid;
  std::vector<filesystem::FileInfoPtr> listing;
  std::vector<Text> texts;
};

boost::asio::awaitable<Result<Service::Texts>> Service::readTexts(std::string uid) const {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir(uid);
  if (!listing.ok()) co_return listing.error();
  Texts texts{.uid = std::move(uid), .listing = std::move(listing).value()};
  for (const auto& entry : texts.listing) {
    const auto* info = entry->Full();
    if (info == nullptr || info->IsDir()) continue;
    std::optional<std::string> language = textLanguage(info->Name(), options_.languages);
    if (!language) continue;
    auto same = std::find_if(texts.texts.begin(), texts.texts.end(),
                             [&](const Texts::Text& t) { return t.language == *language; });
    // As on the sample site: the first name.md, the last name.<language>.md.
    if (same != texts.texts.end() && language->empty()) continue;
    // The new file goes to the end of texts, not into the old one's place: a.de.md, a.en.md,
    // b.de.md leaves en before de. sitePages falls back to the first usable text, so this order
    // shows.
    if (same != texts.texts.end()) texts.texts.erase(same);
    Texts::Text text{.info = info, .language = std::move(*language)};
    if (checkSize(*info)) {
      text.skipped = "content file too large";
      texts.texts.push_back(std::move(text));
      continue;
    }
    Result<std::shared_ptr<const std::string>> bytes = co_await fs_->ReadShared(info->Path());
    if (!bytes.ok()) co_return bytes.error();
    text.bytes = std::move(bytes).value();
    Result<frontmatter::Parsed<frontmatter::Page>> parsed = frontmatter::ParsePage(*text.bytes);
    if (parsed.ok()) {
      text.keys = std::move(parsed->keys);
      // body is a view into *text.bytes, so the pointer difference is its offset, which stays
      // right when text is moved.
      text.body_start = static_cast<std::size_t>(parsed->body.data() - text.bytes->data());
      if (text.keys.draft) text.skipped = "draft";
    } else {
      // keys and body_start keep their defaults, so the page is still shown and its text begins at
      // the first byte of the file, front matter lines included.
      warnOnce(*info, "front matter not read", parsed.error().Message());
    }
    texts.texts.push_back(std::move(text));
  }
  co_return texts;
}

SiteFolder Service::sitePages(const Texts& texts, const std::vector<std::string>& wanted,
                              const std::vector<std::string>* pages) const {
  SiteFolder folder{.UID = texts.uid};
  std::vector<const Texts::Text*> usable;
  for (const Texts::Text& text : texts.texts) {
    if (text.skipped.empty()) usable.push_back(&text);
  }
  // Left out only when each content file was skipped; the first one's reason stands for all. A
  // folder with no content file goes on and gets a page from its cover and name.
  if (!texts.texts.empty() && usable.empty()) {
    folder.left_out = texts.texts.front().skipped;
    return folder;
  }
  auto find = [&](std::string_view language) -> const Texts::Text* {
    for (const Texts::Text* text : usable) {
      if (text->language == language) return text;
    }
    return nullptr;
  };
  std::vector<std::string> own;
  for (const std::string& language : options_.languages) {
    // With only name.de.md and the site languages de and en, own is {de}; a name.md beside it adds
    // en.
    if (usable.empty() || find(language) || find("")) own.push_back(language);
  }
  for (const std::string& language : wanted) {
    // Order of choice: the language asked for, the common name.md, the first usable text. In a
    // folder with only name.de.md, a request for en gets that file and page.language says de.
    const Texts::Text* text = find(language);
    if (text == nullptr) text = find("");
    if (text == nullptr && !usable.empty()) text = usable.front();
    SitePage page;
    page.UID = texts.uid;
    page.languages = own;
    const filesystem::FileInfo* cover =
        chooseCover(texts.listing, text ? text->keys.cover : std::nullopt,
                    text ? text->info : nullptr, options_.covers);
    if (cover != nullptr) {
      if (Result<std::string> image = images::UIDFromPath(cover->Path()); image.ok()) {
        page.CoverImageUID = std::move(image).value();
      }
    }
    if (text == nullptr) {
      page.Title = texts.uid;
      for (const auto& entry : texts.listing) {
        if (entry->ModTime().Seconds() > page.Modified.Seconds()) page.Modified = entry->ModTime();
      }
      folder.versions.push_back(std::move(page));
      continue;
    }
    page.language = text->language;
    page.Modified = text->info->ModTime();
    page.date = text->keys.date;
    page.updated = text->keys.updated;
    page.order = text->keys.order;
    Result<std::string> heading = FirstTitle(text->Body());
    page.Title = text->keys.title ? *text->keys.title
                 : heading.ok()   ? std::move(heading).value()
                                  : texts.uid;
    page.Description = text->keys.description.value_or("");
    if (pages != nullptr) {
      // Gets the language asked for, not text->language: links then keep the visitor in their
      // language even when this text is a fallback.
      markdown::Document document =
          RenderText(text->Body(), folderOf(text->info->Path()), texts.uid, language, *pages);
      page.Content = std::move(document.html);
      if (page.Description.empty()) page.Description = std::move(document.description);
    }
    folder.versions.push_back(std::move(page));
  }
  return folder;
}

boost::asio::awaitable<frontmatter::Site> Service::GetSite() const {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir("/");
  if (!listing.ok()) co_return frontmatter::Site{};
  for (const auto& entry : listing.value()) {
    const auto* info = entry->Full();
    if (info == nullptr || info->IsDir() || info->Name() != kSiteFile) continue;
    if (checkSize(*info)) co_return frontmatter::Site{};
    Result<std::shared_ptr<const std::string>> text = co_await fs_->ReadShared(info->Path());
    if (!text.ok()) {
      warnOnce(*info, "site file not read", text.error().Message());
      co_return frontmatter::Site{};
    }
    Result<frontmatter::Parsed<frontmatter::Site>> parsed = frontmatter::ParseSite(*text.value());
    if (!parsed.ok()) {
      warnOnce(*info, "front matter not read", parsed.error().Message());
      co_return frontmatter::Site{};
    }
    co_return std::move(parsed->keys);
  }
  co_return frontmatter::Site{};
}

boost::asio::awaitable<Result<std::vector<SiteFolder>>> Service::GetFolders(
    context::Context ctx, std::vector<std::string> languages, bool with_text) const {
  Result<std::vector<filesystem::FileInfoPtr>> listing = co_await fs_->ReadDir("/");
  if (!listing.ok()) co_return listing.error();
  std::vector<std::string> names;
  for (const auto& entry : listing.value()) {
    if (entry->IsDir() && !HasHiddenName(entry->Name())) names.push_back(entry->Name());
  }
  std::vector<std::optional<Result<Texts>>> read(names.size());
  co_await eachAtOnce(names.size(), kPagesInFlight,
                      [&](std::size_t i) -> boost::asio::awaitable<void> {
                        read[i].emplace(co_await readTexts(names[i]));
                      });
  if (ctx.Cancelled()) {
    // Once cancelled, every read fails alike: one line for all of them.
    log::Error(
        "could not open path",
        {{"err", context::ErrCancelled},
         {"folders", static_cast<std::size_t>(std::count_if(
                         read.begin(), read.end(), [](const auto& t) { return !t->ok(); }))}});
    co_return context::ErrCancelled;
  }
  std::vector<SiteFolder> folders;
  // Counts only the folders without a hidden name, so the filter here must match the one that
  // filled names. For folders a, _x, b there are two reads and b takes read[1].
  std::size_t next = 0;
  for (const auto& entry : listing.value()) {
    if (!entry->IsDir()) continue;
    if (HasHiddenName(entry->Name())) {
      folders.push_back({.UID = entry->Name(), .left_out = "hidden name"});
      continue;
    }
    const Result<Texts>& texts = *read[next++];
    if (!texts.ok()) {
      folders.push_back({.UID = entry->Name(), .left_out = "not read: " + texts.error().Message()});
      continue;
    }
    folders.push_back(sitePages(texts.value(), languages, with_text ? &names : nullptr));
  }
  // Comes after the cancellation check, since a cancelled call would otherwise report its failed
  // reads as folders left out.
  leftOutLines().Tell(folders);
  co_return folders;
}

boost::asio::awaitable<Result<SitePage>> Service::GetSitePage(context::Context ctx,
                                                              std::string uid) const {
  Result<Names> folders = co_await pageFolders();
  if (!folders.ok()) co_return folders.error();
  const std::vector<std::string>& pages = *folders.value();
  if (std::find(pages.begin(), pages.end(), uid) == pages.end()) co_return ErrNotFound;
  Result<Texts> texts = co_await readTexts(std::move(uid));
  if (!texts.ok()) co_return texts.error();
  SiteFolder folder = sitePages(texts.value(), {languageOf(ctx)}, &pages);
  if (!folder.left_out.empty()) co_return ErrNotFound;
  // One language was asked for and the folder is not left out, so versions holds exactly one page.
  co_return std::move(folder.versions.front());
}

}  // namespace tavelin::page
