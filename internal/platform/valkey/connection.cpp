#include "internal/platform/valkey/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "internal/platform/valkey/client.h"

namespace tavelin::valkey {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFeedSlice = 4 * 1024;
constexpr Clock::duration kFirstBackoff = std::chrono::milliseconds(100);
constexpr Clock::duration kMaxBackoff = std::chrono::seconds(5);

// A write buffer grown past this by a large value is let go once it is written.
constexpr std::size_t kKeptWriteCapacity = 64 * 1024;

std::string millis(std::chrono::milliseconds d) { return std::to_string(d.count()) + "ms"; }

// Whether the client's connections failed and none was ever sound (a server down since set-up):
// a new connection then waits for no first try either. Once the server was reached, each
// connection learns on its own.
bool neverReached(const Health& health) {
  return health.sound_at.load(std::memory_order_relaxed) == 0 &&
         health.failed_at.load(std::memory_order_relaxed) != 0;
}

// "<kind><count>\r\n" at out, which has room for it; returns the end.
char* putCount(char* out, char kind, std::size_t count) {
  *out++ = kind;
  out = std::to_chars(out, out + 20, count).ptr;
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// args in the wire format: an array of bulk strings, sized once and written in place. A large
// value (an image) so gets exactly the room it needs, not twice that from the buffer's growth.
void appendCommand(std::string& out, Args args) {
  constexpr std::size_t kHeaderRoom = 1 + 20 + 2;
  std::size_t room = kHeaderRoom;
  for (std::string_view arg : args) room += kHeaderRoom + arg.size() + 2;
  std::size_t start = out.size();
  if (room > kKeptWriteCapacity) out.reserve(start + room);
  out.resize(start + room);
  char* at = putCount(out.data() + start, '*', args.size());
  for (std::string_view arg : args) {
    at = putCount(at, '$', arg.size());
    if (!arg.empty()) std::memcpy(at, arg.data(), arg.size());
    at += arg.size();
    *at++ = '\r';
    *at++ = '\n';
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// The server's own words for a refused AUTH, recognised as ErrPasswordRefused.
class PasswordRefused final : public errors::Detail {
 public:
  explicit PasswordRefused(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  const Error* Unwrap() const override { return &ErrPasswordRefused; }

 private:
  std::string text_;
};

}  // namespace

const Error ErrNeverReached = errors::New("valkey: not reached yet");

Connection::Connection(asio::any_io_executor executor, Endpoint endpoint)
    : executor_(std::move(executor)),
      endpoint_(std::move(endpoint)),
      socket_(executor_),
      connect_timer_(executor_),
      reply_timer_(executor_),
      reader_(endpoint_.max_reply_bytes, endpoint_.max_reply_elements),
      read_buffer_(kReadChunk),
      known_down_(neverReached(*endpoint_.health)),
      backoff_(kFirstBackoff) {}

void Connection::Submit(Args args, Clock::time_point deadline,
                        coro::Completion<Result<Reply>> completion, bool urgent) {
  // A connection the server closed while nothing was read is replaced at once, without a pause.
  if (state_ == State::kOpen && waiting_.empty() && !reading_ && !idleAndSound()) close();
  bool due = urgent || Clock::now() >= retry_at_;
  bool wait = urgent || (!known_down_ && due);
  if (state_ == State::kClosed && due) connect();
  if (state_ != State::kOpen && !wait) {
    endpoint_.health->failed_commands.fetch_add(1, std::memory_order_relaxed);
    bool ever_reached = endpoint_.health->sound_at.load(std::memory_order_relaxed) != 0;
    Error reason = !ever_reached ? ErrNeverReached
                   : last_error_ ? last_error_
                                 : errors::New("connecting");
    completion.Complete(errors::Wrap("not connected", std::move(reason)));
    return;
  }
  appendCommand(queued_, args);
  waiting_.push_back({deadline, std::move(completion)});
  armTimer();
  if (state_ == State::kOpen && !reading_) read();
  scheduleFlush();
}

// The write waits for the end of the current turn of the loop, so that the commands every
// coroutine issues in that turn leave in one write.
void Connection::scheduleFlush() {
  if (flush_scheduled_ || state_ != State::kOpen || writing_) return;
  flush_scheduled_ = true;
  asio::post(executor_, [self = shared_from_this(), epoch = epoch_] {
    if (epoch != self->epoch_) return;
    self->flush_scheduled_ = false;
    self->flush();
  });
}

// Whether the idle socket has neither been closed by the server nor received anything unasked.
bool Connection::idleAndSound() {
  char byte;
  ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void Connection::Close() { failWaiting(errors::New("connection closed")); }

// Commands queue up while the connection is being made; AUTH goes first, and its reply is
// checked before any other, so nothing has to wait for it.
void Connection::connect() {
  state_ = State::kConnecting;
  if (++epoch_ > 1) endpoint_.health->reconnects.fetch_add(1, std::memory_order_relaxed);
  proven_ = false;
  if (!endpoint_.password.empty()) {
    std::string_view auth[] = {"AUTH", endpoint_.password};
    appendCommand(queued_, auth);
    waiting_.push_back({Clock::now() + endpoint_.reply_timeout, {}});
    // Also when no command waits: a connection made in the background is checked all the same.
    armTimer();
  }
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(endpoint_.host, ec);
  auto self = shared_from_this();
  std::uint64_t epoch = epoch_;
  connect_timer_.expires_after(endpoint_.connect_timeout);
  connect_timer_.async_wait([self, epoch](error_code ec) {
    if (ec || epoch != self->epoch_ || self->state_ != State::kConnecting) return;
    self->fail(errors::New("connect " + self->endpoint_.address + ": timed out after " +
                           millis(self->endpoint_.connect_timeout)));
  });
  if (!ec) {
    socket_.async_connect(tcp::endpoint(ip, endpoint_.port), [self, epoch](error_code ec) {
      if (epoch == self->epoch_) self->onConnected(ec);
    });
    return;
  }
  auto resolver = std::make_shared<tcp::resolver>(executor_);
  resolver->async_resolve(
      endpoint_.host, std::to_string(endpoint_.port),
      [self, epoch, resolver](error_code ec, tcp::resolver::results_type results) {
        if (epoch != self->epoch_) return;
        if (ec) return self->onConnected(ec);
        asio::async_connect(self->socket_, results, [self, epoch](error_code ec, tcp::endpoint) {
          if (epoch == self->epoch_) self->onConnected(ec);
        });
      });
}

void Connection::onConnected(error_code ec) {
  if (ec) {
    fail(errors::New("connect " + endpoint_.address + ": " + ec.message()));
    return;
  }
  connect_timer_.cancel();
  state_ = State::kOpen;
  socket_.set_option(tcp::no_delay(true), ec);
  if (!waiting_.empty()) read();
  flush();
}

// Everything queued since the last write leaves in one write.
void Connection::flush() {
  if (state_ != State::kOpen || writing_ || queued_.empty()) return;
  writing_ = true;
  sending_.swap(queued_);
  sent_ = 0;
  writeSome();
}

// Each step checks the connection is still the one it began on, so that the rest of a write
// never goes to a connection made since.
void Connection::writeSome() {
  auto self = shared_from_this();
  std::uint64_t epoch = epoch_;
  socket_.async_write_some(asio::buffer(sending_.data() + sent_, sending_.size() - sent_),
                           [self, epoch](error_code ec, std::size_t n) {
                             if (epoch != self->epoch_) return;
                             if (ec) return self->fail(errors::New("write: " + ec.message()));
                             self->sent_ += n;
                             if (self->sent_ < self->sending_.size()) return self->writeSome();
                             self->writing_ = false;
                             self->sending_.clear();
                             if (self->sending_.capacity() > kKeptWriteCapacity)
                               std::string().swap(self->sending_);
                             self->flush();
                           });
}

void Connection::read() {
  reading_ = true;
  auto self = shared_from_this();
  std::uint64_t epoch = epoch_;
  socket_.async_read_some(asio::buffer(read_buffer_), [self, epoch](error_code ec, std::size_t n) {
    if (epoch != self->epoch_) return;
    self->reading_ = false;
    if (ec == asio::error::eof) return self->fail(errors::New("connection closed by the server"));
    if (ec) return self->fail(errors::New("read: " + ec.message()));
    self->onData(n);
    if (epoch == self->epoch_ && (!self->waiting_.empty() || self->reader_.Skipping())) {
      self->read();
    }
  });
}

// The parser moves what it has not yet parsed to the front of its buffer after every reply, so
// it is fed a slice at a time: a read full of small replies would otherwise be moved once for
// each of them.
void Connection::onData(std::size_t n) {
  for (std::size_t at = 0; at < n; at += kFeedSlice) {
    std::string_view slice(read_buffer_.data() + at, std::min(kFeedSlice, n - at));
    if (Error err = reader_.Feed(slice)) return fail(err);
    if (!takeReplies()) return;
  }
}

// False when the connection ended.
bool Connection::takeReplies() {
  for (;;) {
    Result<std::optional<Reply>> next = reader_.Next();
    if (!next.ok()) {
      fail(next.error());
      return false;
    }
    if (!next.value()) return true;
    if (!onReply(std::move(*next.value()))) return false;
  }
}

// False when the reply ended the connection.
bool Connection::onReply(Reply reply) {
  if (waiting_.empty()) {
    fail(errors::New("reply without a command"));
    return false;
  }
  Waiting head = std::move(waiting_.front());
  waiting_.pop_front();
  if (!head.completion) {
    if (reply.type == Reply::Type::kError) {
      fail(Error(std::make_shared<PasswordRefused>("AUTH: " + reply.text)));
      return false;
    }
    prove();
    return true;
  }
  prove();
  head.completion.Complete(std::move(reply));
  if (waiting_.empty()) {
    reply_timer_.cancel();
    timer_armed_ = false;
  }
  return true;
}

// The server answered on this connection: it is used without pauses again.
void Connection::prove() {
  if (proven_) return;
  proven_ = true;
  known_down_ = false;
  backoff_ = kFirstBackoff;
  endpoint_.health->sound_at.store(Clock::now().time_since_epoch().count(),
                                   std::memory_order_relaxed);
}

// One timer watches the oldest command; the later ones are younger, so it is enough.
void Connection::armTimer() {
  if (timer_armed_ || waiting_.empty()) return;
  timer_armed_ = true;
  reply_timer_.expires_at(waiting_.front().deadline);
  auto self = shared_from_this();
  std::uint64_t epoch = epoch_;
  reply_timer_.async_wait([self, epoch](error_code ec) {
    if (ec == asio::error::operation_aborted || epoch != self->epoch_) return;
    self->timer_armed_ = false;
    if (!self->waiting_.empty() && self->waiting_.front().deadline <= Clock::now()) {
      return self->fail(errors::New("no reply within " + millis(self->endpoint_.reply_timeout)));
    }
    self->armTimer();
  });
}

// Ends the connection and gives what still waited for a reply.
std::deque<Connection::Waiting> Connection::close() {
  ++epoch_;
  state_ = State::kClosed;
  error_code ec;
  socket_.close(ec);
  connect_timer_.cancel();
  reply_timer_.cancel();
  timer_armed_ = false;
  writing_ = false;
  reading_ = false;
  flush_scheduled_ = false;
  // The socket is closed, so no write of the last connection touches these any more.
  queued_.clear();
  sending_.clear();
  reader_.Reset();
  std::deque<Waiting> waited = std::move(waiting_);
  waiting_.clear();
  return waited;
}

void Connection::failWaiting(const Error& reason) {
  for (Waiting& w : close()) {
    if (!w.completion) continue;
    endpoint_.health->failed_commands.fetch_add(1, std::memory_order_relaxed);
    w.completion.Complete(reason);
  }
}

// Ends the connection: everything waiting fails with reason, and no new connection is tried
// before the pause, which grows while the server stays unusable. A connection that failed before
// the server ever answered on it says the server is down.
void Connection::fail(Error reason) {
  if (!proven_) known_down_ = true;
  failWaiting(reason);
  endpoint_.health->failed_at.store(Clock::now().time_since_epoch().count(),
                                    std::memory_order_relaxed);
  last_error_ = std::move(reason);
  retry_at_ = Clock::now() + backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
}

}  // namespace tavelin::valkey
