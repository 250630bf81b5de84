#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/platform/curl/transport.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/log/throttle.h"

namespace tavelin::filesystem {

struct DavResponse;

// A path with a ".." segment: it would lead out of the share, so no request is made for it.
inline const Error ErrOutsideShare = errors::New("path leaves the share");

// What went wrong in an exchange with the share: credentials refused (401, 403), no answer in
// time, a 5xx answer, an answer cut short or not to be read, no connection at all.
enum class ShareFailure : std::uint8_t { kAuth, kTimeout, k5xx, kBroken, kUnreachable };
inline constexpr std::size_t kShareFailureKinds = 5;
// "auth", "timeout", "5xx", "broken", "unreachable".
std::string_view NameOf(ShareFailure kind);
// The failure an exchange's outcome is, if it is one; a cancelled exchange and an answer of any
// other status (a 404 among them) are none.
std::optional<ShareFailure> FailureOf(const Result<curl::Response>& answer);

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
// breaks off. Each exchange is bounded in time by the transport options. Credentials the share
// refuses are an ERROR line naming the share and the user, at most once a minute.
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

  // Exchanges with the share so far (cancelled ones left out), and their failures by kind.
  struct Counts {
    std::uint64_t exchanges = 0;
    std::array<std::uint64_t, kShareFailureKinds> failures{};
  };
  Counts Count() const;

 private:
  curl::Request newRequest(const char* method, const std::string& path) const;
  boost::asio::awaitable<Result<curl::Response>> exchange(curl::Request request);
  boost::asio::awaitable<Result<std::vector<DavResponse>>> propfind(curl::Request request,
                                                                    const std::string& path,
                                                                    const char* depth);
  void countFailure(ShareFailure kind);

  std::string base_url_;
  std::string user_;
  std::string password_;
  std::unique_ptr<curl::Transport> transport_;
  std::atomic<std::uint64_t> exchanges_{0};
  std::array<std::atomic<std::uint64_t>, kShareFailureKinds> failures_{};
  log::Throttle refused_credentials_{std::chrono::minutes(1)};
};

}  // namespace tavelin::filesystem
