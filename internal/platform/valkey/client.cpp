/*
 * Turns the client's methods into commands on a connection that belongs to the calling event loop.
 * A method lays its command out as views into its own coroutine frame, and run takes the loop's
 * connection from that loop's Registry, submits the command and suspends the caller until a reply
 * or an error arrives. The method then maps the reply's type to its result, while failures pass
 * through a helper that logs them at a limited rate. Clients and registries meet in Shared: the
 * client owns it, registries refer to it weakly and use its address as their key. Since each loop
 * has a registry of its own, looking up a connection needs no lock.
 */
#include "internal/platform/valkey/client.h"

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <unordered_map>

#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/log/log.h"
#include "internal/platform/log/throttle.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/valkey/connection.h"

namespace tavelin::valkey {

const Error ErrNil = errors::New("valkey: nil");
const Error ErrTooLarge = errors::New("valkey: value too large");
const Error ErrOverBudget = errors::New("valkey: value over the buffer budget");
const Error ErrPasswordRefused = errors::New("valkey: password refused");

// What the loops know of a client. It is handed out as const, so several loops can read it at
// once, and each connection takes a copy of the endpoint.
struct Client::Shared {
  Endpoint endpoint;
};

namespace {

namespace asio = boost::asio;

// What a SET's wire form holds besides its key and value: counts, lengths and the lifetime.
constexpr std::size_t kCommandOverhead = 64;

// The connections of one event loop, one per client; they end with the loop.
class Registry : public asio::execution_context::service {
 public:
  // Asio finds the service by this id: use_service creates one Registry per execution context on
  // the first request and returns the same one afterwards.
  static asio::execution_context::id id;

  explicit Registry(asio::execution_context& context) : service(context) {}

  // The loop's connection for client, made on first use. A matching address alone is not enough:
  // if the entry's client has expired, the address now belongs to a newer client, perhaps with
  // another endpoint, and its connection must not be used.
  std::shared_ptr<Connection> For(const std::shared_ptr<const Client::Shared>& client,
                                  const asio::any_io_executor& executor) {
    auto it = connections_.find(client.get());
    if (it != connections_.end() && !it->second.client.expired()) return it->second.connection;
    // Dead entries are swept only here, when a connection has to be made, so ordinary lookups stay
    // cheap. The sweep also closes a stale entry at this very address before the assignment below
    // replaces it.
    dropGone();
    auto connection = std::make_shared<Connection>(executor, client->endpoint);
    connections_[client.get()] = {client, connection};
    return connection;
  }

 private:
  struct Entry {
    // Expired once the client is gone; its address may then be reused by another.
    std::weak_ptr<const Client::Shared> client;
    std::shared_ptr<Connection> connection;
  };

  void dropGone() {
    std::erase_if(connections_, [](auto& item) {
      if (!item.second.client.expired()) return false;
      // Dropping the pointer would not end the connection, because its pending socket and timer
      // handlers hold it too. Close cancels them and fails the commands still waiting.
      item.second.connection->Close();
      return true;
    });
  }

  // Asio calls this for the services of a context before it destroys them. The map is emptied
  // first, so the loop walks a local that nothing set off by Close can alter.
  void shutdown() override {
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [client, entry] : connections) entry.connection->Close();
  }

  std::unordered_map<const Client::Shared*, Entry> connections_;
};

asio::execution_context::id Registry::id;

// Splits at the last colon, so the colons inside a bracketed v6 address stay with the host:
// "[::1]:6379" gives host "::1" and port 6379.
Result<Endpoint> parseAddress(const Options& options) {
  std::string_view address = options.address;
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return errors::New("invalid address \"" + options.address + "\": no port");
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first byte that is no digit, so the end pointer has to be compared
  // too: "6379x" parses as 6379 but is refused here. An empty port fails through ec, and 70000
  // fits an unsigned but not a port.
  if (host.empty() || parsed.ec != std::errc() ||
      parsed.ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return errors::New("invalid address \"" + options.address + "\"");
  }
  return Endpoint{
      .address = options.address,
      .host = std::string(host),
      .port = static_cast<std::uint16_t>(port),
      .password = options.password,
      .connect_timeout = options.connect_timeout,
      .reply_timeout = options.reply_timeout,
      .max_reply_bytes = options.max_reply_bytes,
      .max_reply_elements = options.max_reply_elements,
  };
}

// The reply to args from this loop's connection of client. Not a coroutine of its own, so that a
// command costs its caller's frame and Asio's, no third: what the initiation needs is copied into
// it, and args lives in the caller's frame until the reply.
asio::awaitable<Result<Reply>> run(const std::shared_ptr<const Client::Shared>& client,
                                   const asio::any_io_executor& executor, Args args,
                                   std::chrono::milliseconds timeout, bool urgent = false) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  std::shared_ptr<Connection> connection =
      asio::use_service<Registry>(context).For(client, executor);
  // The deadline starts before the command is queued, so time spent waiting for a connection
  // counts against it as well as the wait for the reply.
  Clock::time_point deadline = Clock::now() + timeout;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<Reply>)>(
      [connection = std::move(connection), args, deadline, urgent](auto handler) {
        connection->Submit(args, deadline, coro::Completion<Result<Reply>>(std::move(handler)),
                           urgent);
      },
      asio::use_awaitable);
}

// An error reply keeps the server's own text; any other type has no text worth passing on, so the
// command is named instead.
Error unexpected(std::string_view command, const Reply& reply) {
  if (reply.type == Reply::Type::kError) return errors::New(reply.text);
  return errors::New("valkey: unexpected reply to " + std::string(command));
}

// PING, waiting for a connection however the last tries went.
asio::awaitable<Error> ping(const std::shared_ptr<const Client::Shared>& client) {
  std::string_view args[] = {"PING"};
  const Endpoint& endpoint = client->endpoint;
  // The time allowed covers making the connection and then the reply: 2000 ms + 1000 ms = 3 s with
  // the default options. The last argument marks the command urgent, which skips the pause between
  // tries.
  Result<Reply> pong = co_await run(client, co_await asio::this_coro::executor, args,
                                    endpoint.connect_timeout + endpoint.reply_timeout, true);
  if (!pong.ok()) co_return errors::Wrap("valkey", pong.error());
  if (pong->type != Reply::Type::kStatus || pong->text != "PONG") {
    co_return errors::Wrap("valkey", unexpected("PING", pong.value()));
  }
  co_return Error();
}

// Kinds of trouble, each logged at most once a second.
enum class Trouble { kSetFailed, kTooLarge, kWrongType, kErrorReply, kNoReply, kCount };

void warn(Trouble kind, std::string_view key, const Error& err) {
  // Static, so the limit is shared by every client and loop of the process: of two keys failing in
  // the same way within a second, only the first is logged.
  static log::Throttle throttles[static_cast<int>(Trouble::kCount)];
  static constexpr std::string_view kMessages[] = {
      "valkey set failed", "valkey value too large", "valkey value of another type",
      "valkey command failed", "valkey command without reply"};
  if (!throttles[static_cast<int>(kind)].Due()) return;
  log::Warn(kMessages[static_cast<int>(kind)], {{"key", key}, {"err", err}});
}

// Logs a command's failure and passes it on.
Error failed(Trouble kind, std::string_view key, Error err) {
  // While the server has never been reached, every command would fail this way, so these failures
  // go unlogged. The caller still gets the error, and the connection has counted it.
  if (!errors::Is(err, ErrNeverReached)) warn(kind, key, err);
  return err;
}

// The trouble a reply other than the wanted one stands for.
Trouble troubleOf(const Reply& reply) {
  if (reply.type == Reply::Type::kTooLarge) return Trouble::kTooLarge;
  // A reply that is no error but has an unwanted type counts as a wrong type, as does an error
  // starting with WRONGTYPE. Other error texts fall through to kErrorReply.
  if (reply.type != Reply::Type::kError || reply.text.starts_with("WRONGTYPE")) {
    return Trouble::kWrongType;
  }
  return Trouble::kErrorReply;
}

// The string a command for key answered with; ErrNil for a nil reply, anything else an error.
Result<std::string> stringOf(std::string_view command, std::string_view key, Result<Reply> reply) {
  if (!reply.ok()) return failed(Trouble::kNoReply, key, reply.error());
  if (reply->type == Reply::Type::kString) return std::move(reply->text);
  // An absent key is an ordinary answer, so it is returned without a log line.
  if (reply->type == Reply::Type::kNil) return ErrNil;
  Error err =
      reply->type == Reply::Type::kTooLarge ? ErrTooLarge : unexpected(command, reply.value());
  return failed(troubleOf(reply.value()), key, std::move(err));
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(Options options) {
  Result<std::shared_ptr<Client>> client = SetUp(std::move(options));
  if (!client.ok()) return client;
  if (Error err = client.value()->Check()) return err;
  return client;
}

Result<std::shared_ptr<Client>> Client::SetUp(Options options) {
  Result<Endpoint> endpoint = parseAddress(options);
  if (!endpoint.ok()) return errors::Wrap("valkey", endpoint.error());
  auto shared = std::make_shared<Shared>(Shared{std::move(endpoint).value()});
  // The constructor is private, which make_shared could not call, hence the plain new.
  return std::shared_ptr<Client>(new Client(std::move(shared)));
}

Error Client::Check() {
  // ping refers to shared_ by reference, which holds because RunToEnd blocks until it is done.
  // Anything thrown on the way becomes an Error, so callers have one kind of failure to handle.
  try {
    // The check's connection belongs to a loop of its own and closes with it.
    return coro::RunToEnd(ping(shared_));
  } catch (...) {
    return errors::New("valkey: check failed");
  }
}

asio::awaitable<Error> Client::Ping() { co_return co_await ping(shared_); }

// Closes no connection itself. Once the last reference to Shared is gone, each loop closes its own
// leftover connection when it next makes one for another client, or when it shuts down.
Client::~Client() = default;

// key is taken by value so that the coroutine frame owns it: args only views it, and the caller's
// string may be gone before the command is sent.
asio::awaitable<Result<std::string>> Client::Get(std::string key) {
  std::string_view args[] = {"GET", key};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  co_return stringOf("GET", key, std::move(reply));
}

asio::awaitable<Result<std::string>> Client::GetRange(std::string key, std::int64_t start,
                                                      std::int64_t end) {
  // Named locals, because args holds views: temporaries would be gone before run reads them.
  std::string from = std::to_string(start);
  std::string to = std::to_string(end);
  std::string_view args[] = {"GETRANGE", key, from, to};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  co_return stringOf("GETRANGE", key, std::move(reply));
}

asio::awaitable<Error> Client::Set(std::string key, std::string value, std::chrono::seconds ttl) {
  // The limit itself is allowed: with the default of 64 MiB, a value of exactly that size is sent
  // and one byte more is refused.
  if (value.size() > shared_->endpoint.max_reply_bytes) {
    co_return failed(Trouble::kTooLarge, key, ErrTooLarge);
  }
  // The command holds a copy of the value until it is written.
  memory::Reservation held;
  // A 10-byte key with a 1000-byte value reserves 1074 bytes. The reservation belongs to the
  // frame, so it lasts until the reply has come or the command has failed.
  if (!held.GrowTo(key.size() + value.size() + kCommandOverhead)) {
    co_return failed(Trouble::kSetFailed, key, ErrOverBudget);
  }
  // The server refuses an expiry of zero or less, so such a ttl is raised to one second.
  std::string seconds = std::to_string(std::max<std::int64_t>(ttl.count(), 1));
  std::string_view args[] = {"SET", key, value, "EX", seconds};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  if (!reply.ok()) co_return failed(Trouble::kNoReply, key, reply.error());
  if (reply->type == Reply::Type::kStatus) co_return Error();
  co_return failed(Trouble::kSetFailed, key, unexpected("SET", reply.value()));
}

asio::awaitable<Result<long long>> Client::Del(std::vector<std::string> keys) {
  std::vector<std::string_view> args{"DEL"};
  args.insert(args.end(), keys.begin(), keys.end());
  // Stands for all the keys in log lines; front() on an empty vector would be undefined.
  std::string_view first = keys.empty() ? std::string_view() : std::string_view(keys.front());
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  if (!reply.ok()) co_return failed(Trouble::kNoReply, first, reply.error());
  if (reply->type == Reply::Type::kInteger) co_return reply->integer;
  // DEL removes values of any type, so there is no wrong-type case to tell apart here.
  co_return failed(Trouble::kErrorReply, first, unexpected("DEL", reply.value()));
}

asio::awaitable<Result<bool>> Client::SetIfAbsent(std::string key, std::string value,
                                                  std::chrono::milliseconds ttl) {
  std::string millis = std::to_string(std::max<std::int64_t>(ttl.count(), 1));
  std::string_view args[] = {"SET", key, value, "NX", "PX", millis};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  if (!reply.ok()) co_return failed(Trouble::kNoReply, key, reply.error());
  if (reply->type == Reply::Type::kStatus) co_return true;
  // With NX the server answers nil when the key already holds something. That is a normal outcome,
  // not a failure.
  if (reply->type == Reply::Type::kNil) co_return false;
  co_return failed(Trouble::kSetFailed, key, unexpected("SET", reply.value()));
}

asio::awaitable<Result<bool>> Client::Expire(std::string key, std::chrono::milliseconds ttl) {
  // PEXPIRE with zero or a negative time would delete the key at once; the minimum of 1 ms keeps
  // it a matter of expiry.
  std::string millis = std::to_string(std::max<std::int64_t>(ttl.count(), 1));
  std::string_view args[] = {"PEXPIRE", key, millis};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  if (!reply.ok()) co_return failed(Trouble::kNoReply, key, reply.error());
  // The server answers 1 when it set the expiry and 0 when there is no such key.
  if (reply->type == Reply::Type::kInteger) co_return reply->integer == 1;
  co_return failed(troubleOf(reply.value()), key, unexpected("PEXPIRE", reply.value()));
}

asio::awaitable<Result<long long>> Client::Incr(std::string key) {
  std::string_view args[] = {"INCR", key};
  Result<Reply> reply = co_await run(shared_, co_await asio::this_coro::executor, args,
                                     shared_->endpoint.reply_timeout);
  if (!reply.ok()) co_return failed(Trouble::kNoReply, key, reply.error());
  if (reply->type == Reply::Type::kInteger) co_return reply->integer;
  // A list under key answers WRONGTYPE and is logged as such, whereas a string that is no whole
  // number draws another error and counts as kErrorReply.
  co_return failed(troubleOf(reply.value()), key, unexpected("INCR", reply.value()));
}

// The two counters are loaded separately and without ordering, so under load they may belong to
// slightly different moments. A connection's first opening is not counted as a reconnect.
Client::Counts Client::Count() const {
  const Health& health = *shared_->endpoint.health;
  return {health.reconnects.load(std::memory_order_relaxed),
          health.failed_commands.load(std::memory_order_relaxed)};
}

}  // namespace tavelin::valkey
