#include "internal/platform/http/loop.h"

#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <vector>

namespace tavelin::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// Closed connections, counted from the most that were open, after which freed memory goes back.
constexpr std::size_t kTrimAfterClosed = 256;
constexpr std::size_t kStatesPerBatch = 256;
constexpr std::size_t kSpareStates = 8;

// What the peer left on the connection that was not received yet, found without taking it.
// Bytes it sent hide a close behind them.
enum class Unread { kBytes, kEnd, kNothing, kBroken };

Unread Peek(Connection& conn) {
  char byte;
  ssize_t n = ::recv(conn.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Unread::kBytes;
  if (n == 0) return Unread::kEnd;
  bool nothing = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  return nothing ? Unread::kNothing : Unread::kBroken;
}

// Whether the peer has sent bytes not received yet, or closed its side.
bool HasUnread(Connection& conn) {
  Unread unread = Peek(conn);
  return unread == Unread::kBytes || unread == Unread::kEnd;
}

// Whether the peer closed its side or reset the connection; one that sent more after its
// request (a pipelined one) is taken as still there.
bool PeerHasGone(Connection& conn) {
  Unread unread = Peek(conn);
  return unread == Unread::kEnd || unread == Unread::kBroken;
}

void CutOverdue(Loop& loop, Clock::time_point now) {
  for (Connection* conn = loop.connections; conn != nullptr; conn = conn->next) {
    if (!conn->socket.is_open()) continue;
    const Request* request = conn->request;
    if (request && !request->Context().Cancelled() &&
        (now >= conn->cancel_at || PeerHasGone(*conn))) {
      request->Cancel();
    }
    if (now < conn->deadline) continue;
    if (request) request->Cancel();
    error_code ec;
    conn->socket.close(ec);
  }
}

// The frames of closed connections sit freed in this thread's malloc arena; after many closed,
// trimming gives their pages back to the system.
void GiveBackMemory(Loop& loop) {
  if (loop.peak - loop.open < kTrimAfterClosed || loop.open > loop.peak / 2) return;
  ::malloc_trim(0);
  loop.peak = loop.open;
}

}  // namespace

// The event loop keeps every descriptor state it ever made, in a pool, and makes a new one right
// beside whatever was allocated just before: the frame of the connection before. After a burst,
// the states left among the freed frames would pin every page of them. Made a batch at a time
// ahead of need, they fill pages of their own.
void ReserveDescriptorState(Loop& loop) {
  if (loop.open.load(std::memory_order_relaxed) + kSpareStates <= loop.reserved_states) return;
  std::vector<asio::posix::stream_descriptor> batch;
  batch.reserve(kStatesPerBatch);
  for (std::size_t i = 0; i < kStatesPerBatch; ++i) {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) break;
    error_code ec;
    batch.emplace_back(loop.io).assign(fd, ec);
    if (ec) break;
  }
  // Even when descriptors ran out, so that the next connection does not try again at once.
  loop.reserved_states += kStatesPerBatch;
}

void Loop::Link(Connection& c) {
  c.next = connections;
  if (connections) connections->prev = &c;
  connections = &c;
  std::size_t now_open = open.load(std::memory_order_relaxed) + 1;
  open.store(now_open, std::memory_order_relaxed);
  peak = std::max(peak, now_open);
}

void Loop::Unlink(Connection& c) {
  (c.prev ? c.prev->next : connections) = c.next;
  if (c.next) c.next->prev = c.prev;
  open.store(open.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void BeginDrain(Loop& loop) {
  error_code ec;
  if (loop.acceptor) loop.acceptor->close(ec);
  loop.draining = true;
  for (Connection* conn = loop.connections; conn != nullptr; conn = conn->next) {
    // A request that is already on its way is still served.
    if (conn->idle && !HasUnread(*conn)) conn->socket.close(ec);
  }
}

void CloseAll(Loop& loop) {
  error_code ec;
  if (loop.acceptor) loop.acceptor->close(ec);
  for (Connection* conn = loop.connections; conn != nullptr; conn = conn->next) {
    if (conn->request) conn->request->Cancel();
    conn->socket.close(ec);
  }
}

asio::awaitable<void> Tick(Loop& loop) {
  asio::steady_timer timer(loop.io);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(250));
    co_await timer.async_wait(kUseTuple);
    CutOverdue(loop, Clock::now());
    GiveBackMemory(loop);
  }
}

}  // namespace tavelin::http
