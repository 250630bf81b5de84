#include "internal/platform/http/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/platform/http/mime.h"

namespace tavelin::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
constexpr std::size_t kReadSize = 4096;
constexpr auto kKeepBufferFor = std::chrono::seconds(1);

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once a second per thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local char cached[40];
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return cached;
}

// One open connection, listed with its deadline so that its loop's ticker can close it. The list
// is intrusive so that an idle connection costs no extra allocation.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  Clock::time_point deadline;
  // When an idle connection gives its read buffer back.
  Clock::time_point cool_at = Clock::time_point::max();
  // The request being served, whose context is cancelled when the connection is cut.
  const Request* request = nullptr;
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

// One event loop with its own listening socket; everything on it runs on one thread.
struct Loop {
  // A socket is only ever touched by its own loop's thread, so its operations need no lock; work
  // may still be posted to the loop from other threads.
  asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  std::unique_ptr<tcp::acceptor> acceptor;
  Connection* connections = nullptr;

  void Link(Connection& c) {
    c.next = connections;
    if (connections) connections->prev = &c;
    connections = &c;
  }
  void Unlink(Connection& c) {
    (c.prev ? c.prev->next : connections) = c.next;
    if (c.next) c.next->prev = c.prev;
  }
};

// The system's wording of a socket error, lower case as the other error texts are.
std::string Describe(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Result<int> ParsePort(const std::string& addr) {
  std::string_view port = addr;
  if (!port.starts_with(':')) return errors::New("listen tcp: address " + addr + ": missing port");
  port.remove_prefix(1);
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
      value > 65535) {
    return errors::New("listen tcp: address " + std::string(port) + ": invalid port");
  }
  return value;
}

Result<std::unique_ptr<tcp::acceptor>> OpenAcceptor(asio::io_context& io, int port,
                                                    const std::string& addr, bool share_port) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
  if (acceptor->open(tcp::v6(), ec); ec) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec.clear();
    acceptor->open(tcp::v4(), ec);
  } else {
    acceptor->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share_port) acceptor->set_option(ReusePort(true), ec);
  if (ec) return errors::New("listen tcp " + addr + ": socket: " + Describe(ec));
  if (acceptor->bind(endpoint, ec); ec) {
    return errors::New("listen tcp " + addr + ": bind: " + Describe(ec));
  }
  if (!share_port) return acceptor;
  if (acceptor->listen(4096, ec); ec) {
    return errors::New("listen tcp " + addr + ": listen: " + Describe(ec));
  }
  return acceptor;
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void AppendHeaderValue(std::string& out, std::string_view value) {
  size_t start = out.size();
  out += value;
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos) {
    return;
  }
  // A line break in a value would start a new header line.
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// HTTP/1.1 requests name exactly one host; HTTP/1.0 ones at most one.
template <typename Message>
bool HostIsValid(const Message& message) {
  auto hosts = message.count(boost::beast::http::field::host);
  return message.version() >= 11 ? hosts == 1 : hosts <= 1;
}

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

using RequestParser = beast::http::request_parser<beast::http::string_body>;

// The per-request state of a connection, kept while the connection is busy.
struct Exchange {
  std::optional<RequestParser> parser;
  std::string head;
};

class Session {
 public:
  Session(Loop& loop, tcp::socket socket, const ServerOptions& options)
      : loop_(loop), options_(options), conn_(std::move(socket)) {
    conn_.deadline = Clock::now() + options_.read_timeout;
    loop_.Link(conn_);
  }
  ~Session() { loop_.Unlink(conn_); }

  // Serves one connection until it ends. Everything an idle connection keeps lives in this one
  // coroutine frame.
  static asio::awaitable<void> Run(Loop& loop, tcp::socket socket, const ServerOptions& options) {
    try {
      Session self(loop, std::move(socket), options);
      for (bool first = true; self.conn_.socket.is_open(); first = false) {
        if (!first && self.buffer_.size() == 0) {
          // A busy connection reads the next request straight into its buffer. One that stays
          // quiet is cooled by the ticker: the read is cancelled, the buffer given back, and it
          // waits for readiness without one.
          self.StartIdle();
          auto [ec, n] = co_await self.conn_.socket.async_read_some(self.buffer_.prepare(kReadSize),
                                                                    kUseTuple);
          if (ec == asio::error::operation_aborted && self.conn_.socket.is_open()) {
            self.buffer_.shrink_to_fit();
            self.exchange_.reset();
            std::tie(ec) = co_await self.conn_.socket.async_wait(tcp::socket::wait_read, kUseTuple);
            n = 0;
          }
          if (ec) break;
          self.EndIdle(n);
        }
        if (!co_await self.ServeOne()) break;
      }
      co_await self.Close();
    } catch (...) {
      // A failure inside one connection must not stop the loop serving the others.
    }
  }

 private:
  void StartIdle() {
    Clock::time_point now = Clock::now();
    conn_.deadline = now + options_.idle_timeout;
    conn_.cool_at = now + kKeepBufferFor;
  }

  void EndIdle(std::size_t received) {
    conn_.cool_at = Clock::time_point::max();
    buffer_.commit(received);
    conn_.deadline = Clock::now() + options_.read_timeout;
  }

  // Reads, answers and writes one request; false when the connection is to end.
  asio::awaitable<bool> ServeOne() {
    if (!exchange_) exchange_ = std::make_unique<Exchange>();
    auto& parser = exchange_->parser.emplace();
    parser.header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
    parser.body_limit(options_.max_body_bytes);
    if (auto ec = co_await ReadRequest(parser)) co_return co_await RefuseBadRequest(ec);
    const auto& message = parser.get();
    if (message.method() == beast::http::verb::options && message.target() == "*") {
      // A question about the server itself, not about a resource: nothing to route.
      static constexpr std::string_view kOptions = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(conn_.socket, asio::buffer(kOptions), kUseTuple);
      co_return !ec && message.keep_alive();
    }
    Result<Url> url = ParseTarget(message.target());
    if (!url.ok() || !HostIsValid(message)) {
      co_return co_await RefuseBadRequest(beast::http::error::bad_target);
    }
    Headers header;
    for (const auto& field : message) header.Add(field.name_string(), field.value());
    Request request(std::string(message.method_string()), std::move(url).value(), std::move(header),
                    std::move(parser.get().body()));
    co_return co_await Answer(request, message.version(), message.keep_alive());
  }

  // Reads the header, then the body; from the end of the header the write time-out runs. A request
  // that arrived whole is parsed without waiting.
  asio::awaitable<boost::system::error_code> ReadRequest(RequestParser& parser) {
    using beast::http::error;
    boost::system::error_code ec = Feed(parser, true);
    if (ec == error::need_more) ec = co_await ReadMore(parser, true);
    if (ec) co_return ec;
    Clock::time_point write_deadline = Clock::now() + options_.write_timeout;
    if (!parser.is_done()) {
      if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::tie(ec, std::ignore) =
            co_await asio::async_write(conn_.socket, asio::buffer(kContinue), kUseTuple);
        if (ec) co_return ec;
      }
      ec = Feed(parser, false);
      if (ec == error::need_more) ec = co_await ReadMore(parser, false);
      if (ec) co_return ec;
    }
    conn_.deadline = write_deadline;
    co_return ec;
  }

  // Runs the handler and writes its answer; false when the connection is to end.
  asio::awaitable<bool> Answer(Request& request, unsigned version, bool keep_alive) {
    conn_.request = &request;
    ResponseWriter writer;
    try {
      co_await options_.handler(writer, request);
    } catch (...) {
      writer = ResponseWriter();
      writer.WriteHeader(500);
    }
    std::string& head = exchange_->head;
    head.clear();
    Serialize(head, writer, version, keep_alive);
    bool send_body = request.Method() != "HEAD" && BodyAllowed(writer.Status());
    std::string_view body = send_body ? writer.Body() : std::string_view();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(conn_.socket, buffers, kUseTuple);
    conn_.request = nullptr;
    co_return !ec && keep_alive;
  }

  // Feeds the parser what the buffer holds; need_more while it lacks bytes to hold the request
  // header (header_only) or the whole request.
  boost::system::error_code Feed(RequestParser& parser, bool header_only) {
    while (!(header_only ? parser.is_header_done() : parser.is_done())) {
      boost::system::error_code ec;
      std::size_t used = buffer_.size() > 0 ? parser.put(buffer_.data(), ec) : 0;
      buffer_.consume(used);
      if (ec) return ec;
      if (used == 0) return beast::http::error::need_more;
    }
    return {};
  }

  // Reads from the connection and feeds the parser until Feed needs no more.
  asio::awaitable<boost::system::error_code> ReadMore(RequestParser& parser, bool header_only) {
    using beast::http::error;
    for (;;) {
      auto [ec, n] = co_await conn_.socket.async_read_some(buffer_.prepare(kReadSize), kUseTuple);
      if (ec == asio::error::eof) {
        if (!parser.got_some()) co_return error::end_of_stream;
        parser.put_eof(ec);
        co_return ec ? ec : error::partial_message;
      }
      if (ec) co_return ec;
      buffer_.commit(n);
      ec = Feed(parser, header_only);
      if (ec != error::need_more) co_return ec;
    }
  }

  static void Serialize(std::string& head, const ResponseWriter& w, unsigned version,
                        bool keep_alive) {
    int status = w.Status();
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += StatusText(status);
    head += "\r\n";
    for (const auto& [name, value] : w.Header()) {
      head += name;
      head += ": ";
      AppendHeaderValue(head, value);
      head += "\r\n";
    }
    if (!w.Header().Has("Date")) {
      head += "Date: ";
      head += HttpDate();
      head += "\r\n";
    }
    if (BodyAllowed(status)) {
      if (!w.Header().Has("Content-Type") && !w.Body().empty()) {
        head += "Content-Type: ";
        head += SniffContentType(w.Body());
        head += "\r\n";
      }
      head += "Content-Length: ";
      head += std::to_string(w.Body().size());
      head += "\r\n";
    }
    if (!keep_alive) {
      head += "Connection: close\r\n";
    } else if (version < 11) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
  }

  // Answers a request that could not be read with the status that says why, or just ends the
  // connection when the peer left or its time ran out.
  asio::awaitable<bool> RefuseBadRequest(boost::system::error_code ec) {
    using beast::http::error;
    if (ec == error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::bad_descriptor || ec == asio::error::eof ||
        ec == asio::error::connection_reset || !conn_.socket.is_open()) {
      co_return false;
    }
    std::string_view answer = ec == error::header_limit ? "431 Request Header Fields Too Large"
                              : ec == error::body_limit ? "413 Request Entity Too Large"
                                                        : "400 Bad Request";
    std::string response = "HTTP/1.1 " + std::string(answer) +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
                           "close\r\n\r\n" +
                           std::string(answer);
    conn_.deadline = Clock::now() + options_.write_timeout;
    co_await asio::async_write(conn_.socket, asio::buffer(response), kUseTuple);
    co_return false;
  }

  // Stops sending, then reads what the peer still sends for a moment, so that it sees the last
  // answer instead of a reset.
  asio::awaitable<void> Close() {
    if (!conn_.socket.is_open()) co_return;
    boost::system::error_code ec;
    conn_.socket.shutdown(tcp::socket::shutdown_send, ec);
    conn_.deadline = Clock::now() + std::chrono::seconds(1);
    std::array<char, 4096> sink;
    for (std::size_t drained = 0; drained < options_.max_body_bytes;) {
      auto [rec, n] = co_await conn_.socket.async_read_some(asio::buffer(sink), kUseTuple);
      if (rec) break;
      drained += n;
    }
    conn_.socket.close(ec);
  }

  Loop& loop_;
  const ServerOptions& options_;
  Connection conn_;
  beast::flat_buffer buffer_;
  std::unique_ptr<Exchange> exchange_;
};

// Closes every connection whose deadline has passed, a few times a second.
asio::awaitable<void> Tick(Loop& loop) {
  asio::steady_timer timer(loop.io);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(250));
    co_await timer.async_wait(kUseTuple);
    Clock::time_point now = Clock::now();
    for (Connection* conn = loop.connections; conn != nullptr; conn = conn->next) {
      if (!conn->socket.is_open()) continue;
      boost::system::error_code ec;
      if (now >= conn->deadline) {
        if (conn->request) conn->request->Cancel();
        conn->socket.close(ec);
      } else if (now >= conn->cool_at) {
        conn->cool_at = Clock::time_point::max();
        conn->socket.cancel(ec);
      }
    }
  }
}

asio::awaitable<void> Accept(Loop& loop, const ServerOptions& options) {
  asio::steady_timer backoff(loop.io);
  for (;;) {
    auto [ec, socket] = co_await loop.acceptor->async_accept(kUseTuple);
    if (ec) {
      // Out of descriptors or memory: wait a little instead of spinning.
      backoff.expires_after(std::chrono::milliseconds(10));
      co_await backoff.async_wait(kUseTuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(loop.io, Session::Run(loop, std::move(socket), options), asio::detached);
  }
}

}  // namespace

Error Server::ListenAndServe() {
  Result<int> port = ParsePort(options_.addr);
  if (!port.ok()) return port.error();
  {
    // The listening sockets share the port among themselves; binding once without sharing first
    // makes a port that anything else (another copy of this server too) holds an error.
    asio::io_context probe_io;
    auto probe = OpenAcceptor(probe_io, port.value(), options_.addr, false);
    if (!probe.ok()) return probe.error();
  }
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0, n = UsableCpus(); i < n; ++i) {
    auto loop = std::make_unique<Loop>();
    auto acceptor = OpenAcceptor(loop->io, port.value(), options_.addr, true);
    if (!acceptor.ok()) return acceptor.error();
    loop->acceptor = std::move(acceptor).value();
    loops.push_back(std::move(loop));
  }
  std::vector<std::thread> threads;
  for (auto& loop : loops) {
    asio::co_spawn(loop->io, Accept(*loop, options_), asio::detached);
    asio::co_spawn(loop->io, Tick(*loop), asio::detached);
    threads.emplace_back([&io = loop->io] { io.run(); });
  }
  for (auto& thread : threads) thread.join();
  return errors::New("http: Server closed");
}

}  // namespace tavelin::http
