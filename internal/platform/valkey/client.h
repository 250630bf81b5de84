#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/errors/errors.h"

// An asynchronous client of a Valkey (or Redis protocol) server.
namespace tavelin::valkey {

struct Options {
  // "host:port" or "[v6 address]:port".
  std::string address{};
  // Sent with AUTH on every new connection when not empty; never logged nor put in an error.
  std::string password{};
  std::chrono::milliseconds connect_timeout{2000};
  // A command without its reply by then fails and its connection is reset.
  std::chrono::milliseconds reply_timeout{1000};
  // The most a single reply may hold: bulk bytes together, and elements of arrays.
  std::size_t max_reply_bytes = std::size_t{64} << 20;
  std::size_t max_reply_elements = std::size_t{1} << 16;
};

// GET of a key that does not exist.
extern const Error ErrNil;
// A value beyond max_reply_bytes: a GET of one passes it over, a SET of one is not sent.
extern const Error ErrTooLarge;
// A SET not sent because its value would pass the process's budget for buffered bytes.
extern const Error ErrOverBudget;
// The server refused the password: no reconnection mends that.
extern const Error ErrPasswordRefused;

// Trouble is logged at WARN with the key, at most once a second for each kind: a failed SET,
// a value too large, a value of another type, a command without a reply (a lost connection).
// Safe for every event loop at once. Each event loop that issues commands gets a connection of
// its own on first use; commands issued while a write is under way leave together in the next
// write, and replies are matched to commands in order. A lost connection fails the commands
// waiting on it; later ones reconnect after a growing pause (100 ms doubling to 5 s). While the
// server does not take connections, commands fail at once and the connection is tried again in
// the background. An event loop must be run by one thread at a time.
class Client {
 public:
  // SetUp, then Check; fails when either does.
  static Result<std::shared_ptr<Client>> New(Options options);
  // Makes no connection: fails only for an address that is no host:port.
  static Result<std::shared_ptr<Client>> SetUp(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // PING from a loop of its own: whether a server answers and takes the password, within the
  // connect and reply time-outs. Blocks the caller: for start-up, not for event loops.
  Error Check();
  // PING on this loop's connection, which is opened for it and waited for whatever the pause
  // between tries: for probes, not for visitors' requests.
  boost::asio::awaitable<Error> Ping();

  // The value under key; ErrNil when it is absent, ErrTooLarge when it is too large to read, an
  // error when the server answers with an error (another type of value under key) or anything
  // but a string, or does not answer.
  boost::asio::awaitable<Result<std::string>> Get(std::string key);
  // The bytes start to end, both included, of the value under key, counted as GETRANGE counts
  // them (a negative offset from the end); empty for an absent key or a range past the value's
  // end. Errors as Get's, a reply beyond max_reply_bytes included.
  boost::asio::awaitable<Result<std::string>> GetRange(std::string key, std::int64_t start,
                                                       std::int64_t end);
  // Stores value under key for ttl (whole seconds, at least one); ErrTooLarge, sending nothing,
  // for a value it could not read back, ErrOverBudget for one the buffer budget has no room for.
  boost::asio::awaitable<Error> Set(std::string key, std::string value, std::chrono::seconds ttl);
  // Removes the keys; the number removed.
  boost::asio::awaitable<Result<long long>> Del(std::vector<std::string> keys);
  // Stores value under key for ttl (at least a millisecond) only when the key holds nothing;
  // whether it was stored.
  boost::asio::awaitable<Result<bool>> SetIfAbsent(std::string key, std::string value,
                                                   std::chrono::milliseconds ttl);
  // Gives key ttl (at least a millisecond) to live from now; whether the key exists.
  boost::asio::awaitable<Result<bool>> Expire(std::string key, std::chrono::milliseconds ttl);
  // Adds one to the whole number under key (none counts as 0); the sum.
  boost::asio::awaitable<Result<long long>> Incr(std::string key);

  // What the client's connections went through.
  struct Counts {
    std::uint64_t reconnects = 0;
    std::uint64_t failed_commands = 0;
  };
  Counts Count() const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<const Shared> shared_;
};

}  // namespace tavelin::valkey
