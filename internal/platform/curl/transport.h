#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

namespace tavelin::curl {

struct Request {
  std::string method;
  // Never holds credentials: they travel in user and password.
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  std::string user;
  std::string password;
  // A longer response body fails the transfer.
  std::int64_t max_response_bytes = 64 << 20;
  // When set, receives the body as it arrives, on the transport's thread, together with the
  // response's status; the response then holds no body. Returning false ends the transfer at once
  // with a TransferError.
  std::function<bool(long status, std::string_view chunk)> on_body;
};

struct Response {
  long status = 0;
  std::string body;
};

// A transfer that failed: no answer, an answer cut short, or a body over its bound.
class TransferError final : public errors::Detail {
 public:
  TransferError(std::string text, long status, bool timed_out = false)
      : text_(std::move(text)), status_(status), timed_out_(timed_out) {}

  std::string Message() const override { return text_; }
  // The status of the answer when one had begun, otherwise 0.
  long Status() const { return status_; }
  // Whether the transfer ran out of time, in all or moving too slowly.
  bool TimedOut() const { return timed_out_; }

 private:
  std::string text_;
  long status_;
  bool timed_out_;
};

struct TransportOptions {
  // Connections per host and in all; further transfers wait until one is free.
  long max_host_connections = 8;
  long max_total_connections = 32;
  // A transfer ends after this long from its submission, the wait for a free connection included,
  // so that the request it serves still has time to answer.
  std::chrono::milliseconds exchange_limit{20'000};
  // A transfer that moves fewer than lowSpeedBytes a second for lowSpeedTime fails.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{10};
};

// An asynchronous HTTP client: one libcurl multi handle run by a thread of its own. Transfers are
// submitted from any thread and complete on the executor of the coroutine that awaits them.
// Connections are kept alive and reused across transfers; authentication is whatever the
// server's challenge asks for, and a scheme once learnt is used from the first request of later
// transfers with the same credentials; TLS peers are verified, redirects are not followed.
class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Fails with a TransferError, or with context::ErrCancelled when the awaiting operation is
  // cancelled; a status of any value is an answer, not a failure.
  boost::asio::awaitable<Result<Response>> Do(Request request);

 private:
  class Impl;

  std::shared_ptr<Impl> impl_;
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace tavelin::curl
