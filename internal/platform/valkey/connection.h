#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/asio/completion.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/valkey/reply_reader.h"

namespace tavelin::valkey {

using Clock = std::chrono::steady_clock;

// What the connections of one client went through, counted by all of them.
struct Health {
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> failed_commands{0};
  // Steady-clock times of the last failure and the last connection proven sound, in nanoseconds.
  std::atomic<std::int64_t> failed_at{0};
  std::atomic<std::int64_t> sound_at{0};
};

// Where and how to connect; a copy of the client's settings, so that a connection does not keep
// its client alive.
struct Endpoint {
  std::shared_ptr<Health> health = std::make_shared<Health>();
  std::string address;
  std::string host;
  std::uint16_t port = 0;
  std::string password;
  std::chrono::milliseconds connect_timeout{};
  std::chrono::milliseconds reply_timeout{};
  std::size_t max_reply_bytes = 0;
  std::size_t max_reply_elements = 0;
};

// One command in the wire format, as hiredis formats it.
class Command {
 public:
  // Fails for arguments hiredis cannot format.
  static Result<Command> Format(const std::vector<std::string_view>& args);
  Command(Command&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
  }
  Command& operator=(Command&&) = delete;
  ~Command();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Command(char* data, std::size_t size) : data_(data), size_(size) {}
  char* data_;
  std::size_t size_;
};

// The connection of one client on one event loop, used only from that loop's thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::any_io_executor executor, Endpoint endpoint);

  // Queues command and completes completion with its reply, or with an error when the connection
  // is or becomes unusable or no reply comes by deadline.
  void Submit(Command command, Clock::time_point deadline,
              coro::Completion<Result<Reply>> completion);
  // Fails what waits and closes the socket; for the end of the event loop.
  void Close();

 private:
  enum class State { kClosed, kConnecting, kOpen };
  struct Waiting {
    Clock::time_point deadline;
    // Empty for the AUTH that opens a connection.
    coro::Completion<Result<Reply>> completion;
  };

  void connect();
  void onConnected(boost::system::error_code ec);
  void scheduleFlush();
  void flush();
  void read();
  void onData(std::size_t n);
  bool onReply(Reply reply);
  void armTimer();
  bool idleAndSound();
  std::deque<Waiting> close();
  void fail(Error reason);

  boost::asio::any_io_executor executor_;
  Endpoint endpoint_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer connect_timer_;
  boost::asio::steady_timer reply_timer_;
  ReplyReader reader_;
  std::vector<char> read_buffer_;
  std::vector<Command> queued_;
  std::deque<Waiting> waiting_;
  State state_ = State::kClosed;
  // Counts connections; a handler of an earlier one finds it changed and does nothing.
  std::uint64_t epoch_ = 0;
  bool writing_ = false;
  bool flush_scheduled_ = false;
  // Reads are under way only while replies are due, so that an idle connection leaves its event
  // loop free to end.
  bool reading_ = false;
  bool timer_armed_ = false;
  bool proven_ = false;
  Clock::time_point retry_at_{};
  Clock::duration backoff_;
  Error last_error_;
};

}  // namespace tavelin::valkey
