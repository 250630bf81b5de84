/*
 * Serves picture variants under versioned addresses and sends requests for originals on to a
 * variant. A picture request has its file name parsed before the service is asked; the result
 * becomes a redirect, a 304 or the bytes, and errors go through statusOf. Only a successful
 * variant is marked immutable, while redirects and failures are marked no-store, so a passing
 * state is not kept under an address.
 */
#include "internal/handlers/handlepicture/handlepicture.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/components/images/service.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/http/redirect.h"
#include "internal/platform/http/status.h"
#include "internal/platform/log/log.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::handlepicture {
namespace {

constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

struct Asked {
  // Stays 0 for an SVG, which has no width in its address.
  int width = 0;
  pictures::Format format;
};

// "640.avif" or "image.svg".
std::optional<Asked> parseFile(std::string_view file) {
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<pictures::Format> format = variants::FormatOf(file.substr(dot + 1));
  if (!format) return std::nullopt;
  std::string_view name = file.substr(0, dot);
  if (*format == pictures::Format::kSvg) {
    // An SVG has exactly one accepted file name, so "640.svg" is turned down.
    if (name != "image") return std::nullopt;
    return Asked{.format = *format};
  }
  int width = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), width);
  // Only the plain decimal form passes, which leaves one address per width: "640" is accepted,
  // while "0640", "640x" and "-640" are not, nor is a number too large for int. For an empty name
  // from_chars reports an error, so name[0] is not reached.
  if (ec != std::errc() || end != name.data() + name.size() || width <= 0 || name[0] == '0') {
    return std::nullopt;
  }
  return Asked{.width = width, .format = *format};
}

// The share's status, when err is its answer.
std::optional<int> shareStatus(const Error& err) {
  const auto* step = errors::As<filesystem::StoreError>(err);
  const auto* status = step ? errors::As<filesystem::HttpStatusError>(step->Cause()) : nullptr;
  return status ? std::optional<int>(status->Status()) : std::nullopt;
}

// The order matters: the picture library's and the queue's own errors are recognised before the
// store is considered, and 500 is left for what nothing else explains.
int statusOf(const Error& err) {
  if (variants::IsRefusal(err)) return 422;
  if (errors::Is(err, workers::ErrBusy)) return 503;
  if (errors::Is(err, variants::ErrNoSuchVariant) || errors::Is(err, images::ErrHidden) ||
      errors::Is(err, images::ErrNotAnImage)) {
    return 404;
  }
  // Only the share's 404 is passed on as such. Any other status it gave, say 403 or 500, is
  // reported as 502.
  if (std::optional<int> share = shareStatus(err)) return *share == 404 ? 404 : 502;
  if (errors::As<filesystem::StoreError>(err) != nullptr) return 502;
  return 500;
}

void writeFailure(http::ResponseWriter& w, const Error& err, std::string_view uid) {
  int status = statusOf(err);
  // Only an unexplained failure is logged here; the other statuses are expected outcomes.
  if (status == 500) log::Error("error while serving picture", {{"err", err}, {"uid", uid}});
  w.Header().Set("Cache-Control", "no-store");
  if (status == 503) w.Header().Set("Retry-After", "1");
  http::WriteError(w, std::string(http::StatusText(status)), status);
}

bool matchesTag(std::string_view tags, std::string_view etag) {
  for (std::string_view tag : strings::Split(tags, ',')) {
    tag = strings::TrimSpace(tag);
    // A weak tag matches its strong form: W/"a" in the request equals an etag of "a". The etag
    // argument is compared as given, without stripping.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
  }
  return false;
}

// The headers are set before the tag check because a 304 has to carry the caching headers too.
void writeVariant(http::ResponseWriter& w, http::Request& r, variants::Variant variant) {
  w.Header().Set("Cache-Control", kImmutable);
  w.Header().Set("ETag", variant.etag);
  w.Header().Set("Content-Type", variant.media_type);
  w.Header().Set("X-Content-Type-Options", "nosniff");
  if (variant.media_type == pictures::MediaType(pictures::Format::kSvg)) {
    w.Header().Set("Content-Security-Policy", kSvgPolicy);
  }
  if (r.Header().Has("If-None-Match") &&
      matchesTag(r.Header().Get("If-None-Match"), variant.etag)) {
    return w.WriteHeader(304);
  }
  w.WriteShared(std::move(variant.bytes));
}

boost::asio::awaitable<void> picture(const variants::Service& srv, http::ResponseWriter& w,
                                     http::Request& r) {
  std::string uid(r.PathValue("uid"));
  std::optional<Asked> asked = parseFile(r.PathValue("file"));
  // A file name that does not parse gets the same 404 as a variant the service does not have,
  // without asking the service.
  if (!asked) co_return writeFailure(w, variants::ErrNoSuchVariant, uid);
  Result<variants::Variant> variant =
      co_await srv.Get(std::string(r.PathValue("version")), uid, asked->width, asked->format);
  if (!variant.ok()) co_return writeFailure(w, variant.error(), uid);
  if (!variant->moved_to.empty()) {
    // Not stored, because the target names the version current now and another change of the file
    // would make it outdated.
    w.Header().Set("Cache-Control", "no-store");
    co_return http::Redirect(w, r, variant->moved_to, 302);
  }
  writeVariant(w, r, std::move(variant).value());
}

// The original's bytes would carry where a photo was taken; its variant does not.
boost::asio::awaitable<void> original(const variants::Service& srv, const http::Handler& bytes,
                                      http::ResponseWriter& w, http::Request& r) {
  std::string uid(r.PathValue("uid"));
  std::vector<std::string> uids{uid};
  variants::Described described = co_await srv.Describe(std::move(uids));
  // Uses the local uid, as the list made from it has been moved away.
  auto it = described.find(uid);
  // A picture that is unknown or refused has no variant to send the visitor to, so the wrapped
  // handler answers.
  if (it == described.end() || it->second.refused) co_return co_await bytes(w, r);
  const variants::Picture& picture = it->second;
  std::vector<int> widths = variants::Widths(picture);
  // Taking the last element as the widest relies on Widths being in ascending order. With no
  // widths at all the address is built with 0.
  int widest = widths.empty() ? 0 : widths.back();
  w.Header().Set("Cache-Control", "no-store");
  http::Redirect(w, r, variants::Address(picture, widest, pictures::Format::kJpeg), 302);
}

}  // namespace

http::Handler Original(const variants::Service& srv, http::Handler bytes) {
  return [&srv, bytes = std::move(bytes)](http::ResponseWriter& w, http::Request& r) {
    // The closure owns the wrapped handler and the coroutine only refers to it, so this handler
    // must live until the response is finished.
    return original(srv, bytes, w, r);
  };
}

http::Handler Picture(const variants::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return picture(srv, w, r); };
}

}  // namespace tavelin::handlepicture
