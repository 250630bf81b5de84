#include "internal/platform/http/connection.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/errc.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "internal/platform/asio/arrival.h"
#include "internal/platform/http/refusal.h"
#include "internal/platform/http/request_parser.h"
#include "internal/platform/http/serializer.h"
#include "internal/platform/http/socket_io.h"
#include "internal/platform/http/url.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/memory/recycling.h"

namespace tavelin::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kScratchSize = 64 * 1024;
// The part of the write time-out kept for answering after the request's waits were cancelled.
constexpr int kAnswerShare = 6;

// The loop's receive buffer. Received bytes stay there only until their connection next waits;
// a request still incomplete by then moves to a buffer of its own.
char* Scratch() {
  thread_local char buffer[kScratchSize];
  return buffer;
}

// The loop's buffer for response headers, likewise let go before any wait.
std::string& HeadScratch() {
  thread_local std::string head;
  return head;
}

// HTTP/1.1 requests name exactly one host; HTTP/1.0 ones at most one.
bool HostIsValid(const RequestParts& parts) {
  return parts.version >= 11 ? parts.hosts == 1 : parts.hosts <= 1;
}

// A request whose bytes the process's buffer budget cannot hold now.
error_code OverBudget() { return make_error_code(boost::system::errc::not_enough_memory); }

void LogFailure(std::string_view what, std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    log::Error(what, {{"err", e.what()}});
  } catch (...) {
    log::Error(what, {{"err", "unknown exception"}});
  }
}

// What one request needs while it is being read and answered.
struct Exchange {
  explicit Exchange(const ServerOptions& options) : parser(options.limits) {}
  RequestParser parser;
  ResponseWriter writer;
  std::optional<Request> request;
  Outgoing out;
  std::exception_ptr failure;
  // For the access log: when the request's turn began, and the body as it was to be sent.
  Clock::time_point began;
  std::size_t body_size = 0;
};

// The address without the IPv4-mapped form a dual-stack socket gives IPv4 peers.
std::string PeerAddress(const tcp::socket& socket) {
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

class Session {
 public:
  Session(Loop& loop, tcp::socket socket, const ServerOptions& options)
      : loop_(loop), options_(options), conn_(std::move(socket)) {
    error_code ec;
    conn_.socket.non_blocking(true, ec);
    conn_.deadline = Clock::now() + options_.read_timeout;
    loop_.Link(conn_);
  }
  ~Session() { loop_.Unlink(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the connection until it ends. While it waits between requests, all it keeps is this
  // coroutine's frame and the socket.
  static asio::awaitable<void> Run(Loop& loop, tcp::socket socket, const ServerOptions& options) {
    Session self(loop, std::move(socket), options);
    std::exception_ptr failure;
    try {
      for (bool first = true;; first = false) {
        if (self.pending_.empty()) {
          if (loop.draining) break;
          // Waiting here, in this frame, keeps an idle connection down to the frame and the socket.
          self.StartIdle(first);
          error_code ec;
          do {
            self.conn_.idle = true;
            std::tie(ec) = co_await self.WaitReadable();
            self.conn_.idle = false;
            if (!ec) ec = self.ReceiveFirst(first);
          } while (ec == asio::error::would_block);
          if (ec) break;
        } else {
          self.conn_.deadline = Clock::now() + options.read_timeout;
        }
        if (!co_await self.ServeOne()) break;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) LogFailure("connection failed", failure);
    co_await self.Close();
  }

 private:
  // The read time-out runs from the accept for the first request, the idle time-out before any
  // later one.
  void StartIdle(bool first) {
    ReleaseHeld();
    if (!first) conn_.deadline = Clock::now() + options_.idle_timeout;
  }

  // Receives the first bytes of a request once the socket is readable. From them on the read
  // time-out runs.
  error_code ReceiveFirst(bool first) {
    auto [ec, n] = ReceiveNow();
    if (ec) return ec;
    if (!first) conn_.deadline = Clock::now() + options_.read_timeout;
    pending_ = std::string_view(Scratch(), n);
    return {};
  }

  // Reads, answers and writes one request; false when the connection is to end. A request that
  // arrived whole and an answer that the socket takes at once need no wait and no frame beyond
  // this one.
  asio::awaitable<bool> ServeOne() {
    // Kept out of this frame, which stays small enough for Asio to recycle.
    auto exchange = memory::MakeRecycled<Exchange>(options_);
    Exchange& x = *exchange;
    if (options_.on_answer) x.began = Clock::now();
    error_code ec = Feed(x.parser, true);
    if (!ec && x.parser.is_done()) {
      conn_.deadline = Clock::now() + options_.write_timeout;
    } else if ((ec = co_await ReadRest(x.parser, ec))) {
      if (PeerStopped(ec)) co_return false;
      co_return co_await Refuse(x.parser.RefusalFor(ec), x);
    }
    // A pipelined request behind this one must outlive the handler's waits.
    KeepPending();
    RequestParts& parts = x.parser.Parts();
    if (!HostIsValid(parts)) co_return co_await Refuse(Refusal::kBadHost, x);
    if (parts.method == "OPTIONS" && parts.target == "*") {
      // A question about the server itself, not about a resource: nothing to route.
      x.writer.WriteHeader(200);
    } else if (!MakeRequest(x)) {
      co_return co_await Refuse(Refusal::kBadTarget, x);
    } else {
      conn_.request = &*x.request;
      // What the request waits for ends early enough for its answer to go out in time.
      conn_.cancel_at = conn_.deadline - options_.write_timeout / kAnswerShare;
      try {
        co_await options_.handler(x.writer, *x.request);
      } catch (...) {
        x.failure = std::current_exception();
      }
      conn_.request = nullptr;
      if (x.failure) AnswerFailure(x);
    }
    bool keep_alive = x.parser.keep_alive() && !loop_.draining;
    bool head_only = x.request && x.request->Method() == "HEAD";
    x.out = Prepare(x.writer, parts.version, keep_alive, head_only);
    x.body_size = x.out.body.size();
    if ((ec = WriteSome(x.out)) == asio::error::would_block) ec = co_await AwaitSent(x.out);
    if (options_.on_answer) ReportAnswer(x, x.writer);
    co_return !ec && keep_alive;
  }

  // Hands the access log what left for x: the request as it was read, the answer as sent.
  void ReportAnswer(const Exchange& x, const ResponseWriter& w) {
    if (peer_.empty()) peer_ = PeerAddress(conn_.socket);
    AnswerRecord record;
    record.peer = peer_;
    bool header_read = x.parser.is_header_done();
    const RequestParts& parts = x.parser.Parts();
    if (x.request) {
      record.method = x.request->Method();
      record.header = &x.request->Header();
    } else if (header_read) {
      record.method = parts.method;
      record.header = &parts.header;
    }
    if (header_read) {
      record.target = parts.target;
      record.version = parts.version;
    }
    record.status = w.Status();
    record.body_bytes = x.out.head.empty() ? x.body_size - x.out.body.size() : 0;
    record.duration = Clock::now() - x.began;
    record.route_kind = w.RouteKind();
    options_.on_answer(record);
  }

  // The request as handlers see it; false when its target is malformed.
  static bool MakeRequest(Exchange& x) {
    RequestParts& parts = x.parser.Parts();
    Result<Url> url = ParseTarget(parts.target);
    if (!url.ok()) return false;
    x.request.emplace(std::move(parts.method), std::move(url).value(), std::move(parts.header),
                      std::move(parts.body));
    return true;
  }

  static void AnswerFailure(Exchange& x) {
    LogFailure("handler failed", x.failure);
    x.writer = ResponseWriter();
    x.writer.WriteHeader(500);
  }

  // The rest of a request that did not arrive whole, after the first Feed gave ec: the header,
  // then the body; from the end of the header the write time-out runs.
  asio::awaitable<error_code> ReadRest(RequestParser& parser, error_code ec) {
    if (ec == beast::http::error::need_more) ec = co_await ReadMore(parser, true);
    if (ec) co_return ec;
    Clock::time_point write_deadline = Clock::now() + options_.write_timeout;
    if (!parser.is_done()) {
      if (parser.Parts().expects_continue) {
        std::string& head = HeadScratch();
        head.clear();
        AppendContinue(head);
        Outgoing out{head};
        if ((ec = WriteSome(out)) == asio::error::would_block) ec = co_await AwaitSent(out);
        if (ec) co_return ec;
      }
      ec = Feed(parser, false);
      if (ec == beast::http::error::need_more) ec = co_await ReadMore(parser, false);
      if (ec) co_return ec;
    }
    conn_.deadline = write_deadline;
    co_return ec;
  }

  // Hands the parser the pending bytes until it has the header (header_only) or the request;
  // need_more while bytes are missing.
  error_code Feed(RequestParser& parser, bool header_only) {
    while (!(header_only ? parser.is_header_done() : parser.is_done())) {
      if (pending_.empty()) return beast::http::error::need_more;
      error_code ec;
      std::size_t used = parser.Put(pending_, ec);
      pending_.remove_prefix(used);
      if (ec) return ec;
      if (used == 0) return beast::http::error::need_more;
    }
    return {};
  }

  asio::awaitable<error_code> ReadMore(RequestParser& parser, bool header_only) {
    for (;;) {
      KeepPending();
      auto [ec, n] = co_await Receive();
      if (ec == asio::error::eof) {
        if (!parser.got_some()) co_return beast::http::error::end_of_stream;
        parser.put_eof(ec);
        co_return ec ? ec : beast::http::error::partial_message;
      }
      if (ec) co_return ec;
      if (!RoomToHold(held_.size() + n)) co_return OverBudget();
      held_.append(Scratch(), n);
      pending_ = held_;
      ec = Feed(parser, header_only);
      if (ec != beast::http::error::need_more) co_return ec;
    }
  }

  // Whether reading a request ended because the peer left or its time ran out, which leaves
  // nobody to answer.
  bool PeerStopped(error_code ec) const {
    return ec == beast::http::error::end_of_stream || ec == asio::error::operation_aborted ||
           ec == asio::error::bad_descriptor || ec == asio::error::eof ||
           ec == asio::error::connection_reset || !conn_.socket.is_open();
  }

  // Answers a request that cannot be served with the status that says why. Always false: the
  // connection ends.
  asio::awaitable<bool> Refuse(Refusal refusal, Exchange& x) {
    Report(refusal);
    int status = StatusOf(refusal);
    ResponseWriter w;
    WriteError(w, std::to_string(status) + " " + std::string(StatusText(status)), status);
    // Buffers are short only for a moment: the client may try again soon.
    if (status == 503) w.Header().Set("Retry-After", "1");
    conn_.deadline = Clock::now() + options_.write_timeout;
    x.out = Prepare(w, 11, false, false);
    x.body_size = x.out.body.size();
    if (WriteSome(x.out) == asio::error::would_block) co_await AwaitSent(x.out);
    if (options_.on_answer) ReportAnswer(x, w);
    co_return false;
  }

  // w's answer, its header serialized into the loop's buffer.
  Outgoing Prepare(const ResponseWriter& w, unsigned version, bool keep_alive, bool head_only) {
    std::string& head = HeadScratch();
    head.clear();
    AppendHead(head, w, version, keep_alive);
    Outgoing out{head, head_only || !BodyAllowed(w.Status()) ? "" : w.Body()};
    if (options_.mirror && w.HasStaticBody() && out.body.size() >= options_.sendfile_threshold) {
      out.file = options_.mirror->Find(out.body);
    }
    return out;
  }

  // Writes the rest of out whenever the socket is writable again, until the write deadline cuts
  // it.
  asio::awaitable<error_code> AwaitSent(Outgoing& out) {
    if (!out.head.empty()) {
      out.own_head.assign(out.head);
      out.head = out.own_head;
    }
    for (;;) {
      KeepPending();
      auto [ec] = co_await conn_.socket.async_wait(tcp::socket::wait_write, kUseTuple);
      if (ec) co_return ec;
      if ((ec = WriteSome(out)) != asio::error::would_block) co_return ec;
    }
  }

  // Writes what the socket takes now; would_block when it takes no more.
  error_code WriteSome(Outgoing& out) {
    if (!conn_.socket.is_open()) return asio::error::bad_descriptor;
    return http::WriteSome(conn_.socket.native_handle(), out,
                           out.file ? options_.mirror->Fd() : -1);
  }

  // Receives what the peer sent into the loop's scratch buffer; would_block when nothing is there.
  std::pair<error_code, std::size_t> ReceiveNow() {
    if (!conn_.socket.is_open()) return {asio::error::bad_descriptor, 0};
    auto received = ReceiveSome(conn_.socket.native_handle(), Scratch(), kScratchSize);
    read_dry_ = received.first == asio::error::would_block || received.second < kScratchSize;
    return received;
  }

  // Waits until the socket is readable: once it was read dry, for the next arrival, which needs
  // no system call; otherwise for what it still holds.
  asio::awaitable<std::tuple<error_code>> WaitReadable() {
    if (read_dry_) return arrivals_.Async(kUseTuple);
    return conn_.socket.async_wait(tcp::socket::wait_read, kUseTuple);
  }

  // Waits until the peer sent something and receives it into the loop's scratch buffer.
  asio::awaitable<std::pair<error_code, std::size_t>> Receive() {
    for (;;) {
      auto [ec] = co_await WaitReadable();
      if (ec) co_return std::pair{ec, std::size_t{0}};
      auto received = ReceiveNow();
      if (received.first != asio::error::would_block) co_return received;
    }
  }

  // Moves the pending bytes out of the loop's scratch buffer before the connection waits. They
  // are at most one receive's worth, held from the budget even past its limit: they are taken
  // already, and the next growth is refused instead.
  void KeepPending() {
    if (held_pending_) {
      held_.erase(0, static_cast<std::size_t>(pending_.data() - held_.data()));
    } else {
      held_.assign(pending_.data(), pending_.size());
      // Nothing pending, as after most requests, keeps nothing on the heap.
      if (!held_.empty()) held_budget_.Hold(held_.capacity());
      held_pending_ = true;
    }
    pending_ = held_;
  }

  // Makes held_ big enough for size bytes; false when the budget refused it. What is held is
  // one header and one receive at most, so growth stops there.
  bool RoomToHold(std::size_t size) {
    if (size <= held_.capacity()) return true;
    std::size_t most = options_.limits.header_bytes + kScratchSize;
    std::size_t capacity = std::max(size, std::min(2 * held_.capacity(), most));
    if (!held_budget_.GrowTo(capacity)) return false;
    held_.reserve(capacity);
    return true;
  }

  // An idle connection keeps no buffer.
  void ReleaseHeld() {
    std::string().swap(held_);
    held_budget_.Reset();
    held_pending_ = false;
    pending_ = {};
  }

  // Lets go of the request's buffers first: what is drained goes through the loop's buffer.
  asio::awaitable<void> Close() {
    ReleaseHeld();
    if (!conn_.socket.is_open()) co_return;
    error_code ec;
    conn_.socket.shutdown(tcp::socket::shutdown_send, ec);
    conn_.deadline = Clock::now() + options_.linger;
    for (std::size_t drained = 0; drained < options_.limits.body_bytes;) {
      auto [read_ec, n] = co_await Receive();
      if (read_ec) break;
      drained += n;
    }
    conn_.socket.close(ec);
  }

  Loop& loop_;
  const ServerOptions& options_;
  Connection conn_;
  // Looked up once, for the access log.
  std::string peer_;
  coro::ArrivalWait arrivals_{conn_.socket};
  bool read_dry_ = false;
  // The bytes received and not parsed yet: in the scratch buffer right after a receive, in held_
  // once the connection had to wait with them.
  std::string_view pending_;
  std::string held_;
  memory::Reservation held_budget_;
  bool held_pending_ = false;
};

}  // namespace

asio::awaitable<void> ServeConnection(Loop& loop, tcp::socket socket,
                                      const ServerOptions& options) {
  return Session::Run(loop, std::move(socket), options);
}

}  // namespace tavelin::http
