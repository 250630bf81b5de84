#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// What the cache needs of a Valkey client.
class ValkeyClient {
 public:
  virtual ~ValkeyClient() = default;
  // The value under key, or an error for an absent key, a value that is no string, or a failure.
  virtual boost::asio::awaitable<Result<std::string>> Get(std::string key) = 0;
  // Bytes start to end of the value under key, both included; empty for an absent key.
  virtual boost::asio::awaitable<Result<std::string>> GetRange(std::string key, std::int64_t start,
                                                               std::int64_t end) = 0;
  virtual boost::asio::awaitable<Error> Set(std::string key, std::string value,
                                            std::chrono::seconds ttl) = 0;
  virtual boost::asio::awaitable<Error> Del(std::vector<std::string> keys) = 0;
  // Gives key ttl to live from now; whether it exists.
  virtual boost::asio::awaitable<Result<bool>> Expire(std::string key,
                                                      std::chrono::milliseconds ttl) = 0;
};

}  // namespace tavelin::filesystem
