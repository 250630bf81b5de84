#include "internal/filesystem/webdav_client.h"

#include "internal/filesystem/multistatus.h"
#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_entry.h"
#include "internal/filesystem/webdav_url.h"
#include "internal/platform/curl/transport.h"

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

// The response elements of a PROPFIND answer, decoded as the body arrives. A status other than
// 207, and a body that does not decode to its end, is a StoreError "PROPFIND" (the rest of such a
// body is not read); a transport failure, a body cut short included, is returned as the HTTP
// client reports it.
asio::awaitable<Result<std::vector<DavResponse>>> propfind(curl::Transport& transport,
                                                           curl::Request request,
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
  Result<curl::Response> answer = co_await transport.Do(std::move(request));
  if (!answer.ok() && !malformed) co_return answer.error();
  if (answer.ok() && answer->status != 207) {
    co_return NewStoreError("PROPFIND", path, NewHttpStatusError(static_cast<int>(answer->status)));
  }
  Result<std::vector<DavResponse>> responses = decoder.Finish();
  if (!responses.ok()) co_return NewStoreError("PROPFIND", path, responses.error());
  co_return responses;
}

}  // namespace

WebdavClient::WebdavClient(std::string base_url, std::string user, std::string password,
                           curl::TransportOptions options)
    : base_url_(CleanBaseURL(base_url)),
      user_(std::move(user)),
      password_(std::move(password)),
      transport_(std::make_unique<curl::Transport>(options)) {}

WebdavClient::~WebdavClient() = default;

WebdavClient::Counts WebdavClient::Count() const {
  curl::Transport::Counts counts = transport_->Count();
  return {counts.exchanges, counts.failures, std::move(counts.last_failure)};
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
  Result<curl::Response> answer = co_await transport_->Do(std::move(request));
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
      co_await propfind(*transport_, newRequest("PROPFIND", folder), folder, "1");
  if (!answer.ok()) co_return asStoreError(answer.error(), "ReadDir", folder);
  co_return ListingFromAnswer(folder, answer.value());
}

asio::awaitable<Result<FileInfoPtr>> WebdavClient::Stat(std::string path) {
  if (HasDotDotSegment(path)) co_return NewStoreError("Stat", path, ErrOutsideShare);
  Result<std::vector<DavResponse>> answer =
      co_await propfind(*transport_, newRequest("PROPFIND", path), path, "0");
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
  Result<curl::Response> answer = co_await transport_->Do(std::move(request));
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
