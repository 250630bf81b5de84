#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// A command not sent because no connection to the server was ever made: nothing to warn about
// beyond what set-up said.
extern const Error ErrNeverReached;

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

// A command's words: the command's name, then its arguments.
using Args = std::span<const std::string_view>;

// The connection of one client on one event loop, used only from that loop's thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::any_io_executor executor, Endpoint endpoint);

  // Queues the command args and completes completion with its reply, or with an error when the
  // connection is or becomes unusable or no reply comes by deadline. While the server is known to
  // be unreachable, a command fails at once and the connection is made again in the background;
  // an urgent one (a probe) opens the connection whatever the pause and waits for it.
  void Submit(Args args, Clock::time_point deadline, coro::Completion<Result<Reply>> completion,
              bool urgent = false);
  // Fails what waits and closes the socket; for the end of the event loop, so no failure of the
  // server's.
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
  void writeSome();
  void read();
  void onData(std::size_t n);
  bool takeReplies();
  bool onReply(Reply reply);
  void armTimer();
  bool idleAndSound();
  void prove();
  std::deque<Waiting> close();
  void failWaiting(const Error& reason);
  void fail(Error reason);

  boost::asio::any_io_executor executor_;
  Endpoint endpoint_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer connect_timer_;
  boost::asio::steady_timer reply_timer_;
  ReplyReader reader_;
  std::vector<char> read_buffer_;
  // The wire form of the commands not written yet, and of those being written.
  std::string queued_;
  std::string sending_;
  std::size_t sent_ = 0;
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
  // Set while the server did not take the last connection (no connection, no answer, a refused
  // password), so that commands do not wait for the next try.
  bool known_down_ = false;
  Clock::time_point retry_at_{};
  Clock::duration backoff_;
  Error last_error_;
};

}  // namespace tavelin::valkey
