#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/platform/curl/transport.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// A path with a ".." segment: it would lead out of the share, so no request is made for it.
inline const Error ErrOutsideShare = errors::New("path leaves the share");

// Where the share is and who reads it.
struct WebdavSettings {
  std::string base_url;
  std::string user;
  std::string password;
};

// The content store on a WebDAV share. Every call is its own exchange with the share, so one
// client serves any number of threads at once. Failures are StoreError values naming the step,
// the path and the cause (an HttpStatusError, the XML error or the HTTP client's error); a Connect
// that fails in transport returns the HTTP client's error itself, and so does a Read whose body
// breaks off. Each exchange is bounded in time by the transport options.
class WebdavClient final : public FS {
 public:
  // Makes no request. The base URL gets a trailing "/"; credentials written into it are dropped,
  // as the URL appears in errors and logs.
  WebdavClient(std::string base_url, std::string user, std::string password,
               curl::TransportOptions options = {});
  explicit WebdavClient(const WebdavSettings& settings)
      : WebdavClient(settings.base_url, settings.user, settings.password) {}
  ~WebdavClient() override;

  // OPTIONS on the base URL; any 2xx answer is success.
  boost::asio::awaitable<Error> Connect();
  boost::asio::awaitable<Result<std::string>> Read(std::string path) override;
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override;
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override;

  const std::string& BaseURL() const { return base_url_; }

  // Exchanges with the share so far, those that failed or got a 5xx answer, and the last
  // exchange's failure ("" when it went well).
  struct Counts {
    std::uint64_t exchanges = 0;
    std::uint64_t failures = 0;
    std::string last_failure;
  };
  Counts Count() const;

 private:
  curl::Request newRequest(const char* method, const std::string& path) const;

  std::string base_url_;
  std::string user_;
  std::string password_;
  std::unique_ptr<curl::Transport> transport_;
};

}  // namespace tavelin::filesystem
