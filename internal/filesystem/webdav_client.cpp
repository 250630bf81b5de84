#include "internal/filesystem/webdav_client.h"

#include "internal/filesystem/multistatus.h"
#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_entry.h"
#include "internal/filesystem/webdav_url.h"
#include "internal/platform/context/context.h"
#include "internal/platform/curl/transport.h"
#include "internal/platform/log/log.h"

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;

constexpr char kPropfindBody[] = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                 R"(<d:propfind xmlns:d="DAV:"><d:prop>)"
                                 R"(<d:displayname/><d:resourcetype/><d:getcontentlength/>)"
                                 R"(<d:getcontenttype/><d:getetag/><d:getlastmodified/>)"
                                 R"(</d:prop></d:propfind>)";

// A share must not make the server hold more than this for one listing or one lookup.
constexpr std::int64_t kMaxAnswerBytes = 64 << 20;
// Images of several MiB are normal; a body without end is not.
constexpr std::int64_t kMaxFileBytes = std::int64_t{256} << 20;

bool isStoreError(const Error& err) {
  return dynamic_cast<const StoreError*>(err.Get()) != nullptr;
}

// A StoreError passes unchanged, anything else is wrapped as a failure of op.
Error asStoreError(Error err, const char* op, const std::string& path) {
  return isStoreError(err) ? std::move(err) : NewStoreError(op, path, std::move(err));
}

std::string normalisedFolder(std::string_view path) {
  std::string folder;
  if (!path.starts_with('/')) folder += '/';
  folder += path;
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

constexpr std::string_view kFailureNames[] = {"auth", "timeout", "5xx", "broken", "unreachable"};

}  // namespace

std::string_view NameOf(ShareFailure kind) { return kFailureNames[static_cast<std::size_t>(kind)]; }

std::optional<ShareFailure> FailureOf(const Result<curl::Response>& answer) {
  if (answer.ok()) {
    long status = answer->status;
    if (status == 401 || status == 403) return ShareFailure::kAuth;
    if (status >= 500) return ShareFailure::k5xx;
    return std::nullopt;
  }
  if (errors::Is(answer.error(), context::ErrCancelled)) return std::nullopt;
  const auto* failure = errors::As<curl::TransferError>(answer.error());
  if (failure != nullptr && failure->TimedOut()) return ShareFailure::kTimeout;
  if (failure != nullptr && failure->Status() != 0) return ShareFailure::kBroken;
  return ShareFailure::kUnreachable;
}

WebdavClient::WebdavClient(std::string base_url, std::string user, std::string password,
                           curl::TransportOptions options)
    : base_url_(CleanBaseURL(base_url)),
      user_(std::move(user)),
      password_(std::move(password)),
      transport_(std::make_unique<curl::Transport>(options)) {}

WebdavClient::~WebdavClient() = default;

WebdavClient::Counts WebdavClient::Count() const {
  Counts counts{exchanges_.load(std::memory_order_relaxed)};
  for (std::size_t i = 0; i < kShareFailureKinds; ++i) {
    counts.failures[i] = failures_[i].load(std::memory_order_relaxed);
  }
  return counts;
}

void WebdavClient::countFailure(ShareFailure kind) {
  failures_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

// Every exchange passes here to be counted; refused credentials are said loudly, as nothing on
// the site works until someone mends them.
asio::awaitable<Result<curl::Response>> WebdavClient::exchange(curl::Request request) {
  Result<curl::Response> answer = co_await transport_->Do(std::move(request));
  if (errors::Is(answer.error(), context::ErrCancelled)) co_return answer;
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  std::optional<ShareFailure> failure = FailureOf(answer);
  if (!failure) co_return answer;
  countFailure(*failure);
  if (*failure == ShareFailure::kAuth && refused_credentials_.Due()) {
    log::Error("share refused the credentials",
               {{"share", base_url_}, {"user", user_}, {"status", answer->status}});
  }
  co_return answer;
}

// The response elements of a PROPFIND answer, decoded as the body arrives. A status other than
// 207, and a body that does not decode to its end, is a StoreError "PROPFIND" (the rest of such a
// body is not read); a transport failure, a body cut short included, is returned as the HTTP
// client reports it.
asio::awaitable<Result<std::vector<DavResponse>>> WebdavClient::propfind(curl::Request request,
                                                                         const std::string& path,
                                                                         const char* depth) {
  MultistatusDecoder decoder;
  request.headers = {std::string("Depth: ") + depth, "Content-Type: application/xml;charset=UTF-8",
                     "Accept: application/xml,text/xml", "Accept-Charset: utf-8"};
  request.body = kPropfindBody;
  request.max_response_bytes = kMaxAnswerBytes;
  bool malformed = false;
  request.on_body = [&decoder, &malformed](long status, std::string_view chunk) {
    if (status == 207 && !decoder.Feed(chunk)) malformed = true;
    return !malformed;
  };
  Result<curl::Response> answer = co_await exchange(std::move(request));
  if (!answer.ok() && !malformed) co_return answer.error();
  if (answer.ok() && answer->status != 207) {
    co_return NewStoreError("PROPFIND", path, NewHttpStatusError(static_cast<int>(answer->status)));
  }
  Result<std::vector<DavResponse>> responses = decoder.Finish();
  if (!responses.ok()) {
    // A body that broke off while it was fed is counted already.
    if (answer.ok()) countFailure(ShareFailure::kBroken);
    co_return NewStoreError("PROPFIND", path, responses.error());
  }
  co_return responses;
}

curl::Request WebdavClient::newRequest(const char* method, const std::string& path) const {
  curl::Request request;
  request.method = method;
  request.url = RequestURL(base_url_, path);
  request.user = user_;
  request.password = password_;
  return request;
}

asio::awaitable<Error> WebdavClient::Connect() {
  curl::Request request = newRequest("OPTIONS", "/");
  request.headers = {"Depth: 0"};
  request.on_body = [](long, std::string_view) { return true; };
  Result<curl::Response> answer = co_await exchange(std::move(request));
  if (!answer.ok()) co_return answer.error();
  if (answer->status < 200 || answer->status > 299) {
    co_return NewStoreError("Connect", base_url_,
                            NewHttpStatusError(static_cast<int>(answer->status)));
  }
  co_return Error();
}

asio::awaitable<Result<std::vector<FileInfoPtr>>> WebdavClient::ReadDir(std::string path) {
  if (HasDotDotSegment(path)) co_return NewStoreError("ReadDir", path, ErrOutsideShare);
  std::string folder = normalisedFolder(path);
  Result<std::vector<DavResponse>> answer =
      co_await propfind(newRequest("PROPFIND", folder), folder, "1");
  if (!answer.ok()) co_return asStoreError(answer.error(), "ReadDir", folder);
  co_return ListingFromAnswer(folder, answer.value());
}

asio::awaitable<Result<FileInfoPtr>> WebdavClient::Stat(std::string path) {
  if (HasDotDotSegment(path)) co_return NewStoreError("Stat", path, ErrOutsideShare);
  Result<std::vector<DavResponse>> answer =
      co_await propfind(newRequest("PROPFIND", path), path, "0");
  // A failed lookup carries the listing's name, as every caller of either knows it.
  if (!answer.ok()) co_return asStoreError(answer.error(), "ReadDir", path);
  std::optional<FileInfoPtr> entry = LookupFromAnswer(path, answer.value());
  if (!entry) {
    co_return NewStoreError("Stat", path, errors::New("no properties in the answer"));
  }
  co_return std::move(*entry);
}

asio::awaitable<Result<std::string>> WebdavClient::Read(std::string path) {
  if (HasDotDotSegment(path)) co_return NewStoreError("ReadStream", path, ErrOutsideShare);
  curl::Request request = newRequest("GET", path);
  request.max_response_bytes = kMaxFileBytes;
  Result<curl::Response> answer = co_await exchange(std::move(request));
  if (!answer.ok()) {
    // A body that breaks off after a good start is the HTTP client's failure alone.
    const auto* failure = errors::As<curl::TransferError>(answer.error());
    if (failure != nullptr && failure->Status() == 200) co_return answer.error();
    co_return NewStoreError("ReadStream", path, answer.error());
  }
  if (answer->status != 200) {
    co_return NewStoreError("ReadStream", path,
                            NewHttpStatusError(static_cast<int>(answer->status)));
  }
  co_return std::move(answer.value().body);
}

}  // namespace tavelin::filesystem
