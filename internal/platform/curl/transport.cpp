#include "internal/platform/curl/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "internal/platform/asio/completion.h"
#include "internal/platform/context/context.h"
#include "internal/platform/memory/budget.h"

namespace tavelin::curl {
namespace {

namespace asio = boost::asio;

constexpr long kConnectTimeoutSeconds = 10;
// curl_multi_poll returns earlier for curl's own timers and for curl_multi_wakeup.
constexpr int kPollMilliseconds = 1000;
constexpr std::size_t kIdleHandles = 64;

struct Transfer {
  Request request;
  // Names the transfer to a cancellation that may come after it ended.
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point submitted;
  // The server and credentials its handle's authentication belongs to.
  std::string auth_key;
  // Completed on the awaiting coroutine's loop, never on the transport's thread.
  coro::Completion<Result<Response>> completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Response response;
  std::int64_t received = 0;
  bool too_large = false;
  // The body's bytes, held from the process's buffer budget while they are read.
  memory::Reservation budget;
  bool over_budget = false;
  char error_text[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { curl_slist_free_all(headers); }
};

// Whether the transfer ran out of time before it had a connection (waiting for a free one,
// resolving or connecting): curl then names the step it happened to be in, which says nothing
// about the wait.
bool timedOutWithoutConnection(const Transfer& t, CURLcode code) {
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  char* ip = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &ip);
  return ip == nullptr || *ip == '\0';
}

Error transferError(const Transfer& t, CURLcode code, long status) {
  std::string reason;
  if (t.over_budget) {
    reason = "buffer budget exhausted";
  } else if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    reason = "response body larger than " + std::to_string(t.request.max_response_bytes) + " bytes";
  } else if (timedOutWithoutConnection(t, code)) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t.submitted);
    reason = "no connection within " + std::to_string(waited.count()) + " ms";
  } else if (t.error_text[0] != '\0') {
    reason = t.error_text;
  } else {
    reason = curl_easy_strerror(code);
  }
  return Error(
      std::make_shared<TransferError>(t.request.method + " " + t.request.url + ": " + reason,
                                      status, code == CURLE_OPERATION_TIMEDOUT));
}

Error plainError(const Request& request, std::string_view reason) {
  return Error(std::make_shared<TransferError>(
      request.method + " " + request.url + ": " + std::string(reason), 0));
}

Error cancelledError(const Request& request) {
  return errors::Wrap(request.method + " " + request.url, context::ErrCancelled);
}

// Makes room for n more body bytes: the announced length at first, else twice what the body had,
// never past the transfer's bound; false when the buffer budget refused it.
bool roomForBody(Transfer& t, std::size_t n) {
  std::string& body = t.response.body;
  std::size_t needed = body.size() + n;
  if (needed <= body.capacity()) return true;
  auto most = static_cast<std::size_t>(t.request.max_response_bytes);
  std::size_t capacity = std::min(2 * body.capacity(), most);
  curl_off_t length = -1;
  if (body.empty() &&
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0) {
    capacity = static_cast<std::size_t>(std::min<curl_off_t>(length, t.request.max_response_bytes));
  }
  capacity = std::max(needed, capacity);
  if (!t.budget.GrowTo(capacity)) return false;
  body.reserve(capacity);
  return true;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (static_cast<std::int64_t>(n) > t.request.max_response_bytes - t.received) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += static_cast<std::int64_t>(n);
  if (t.request.on_body) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    return t.request.on_body(status, std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
  }
  if (!roomForBody(t, n)) {
    t.over_budget = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.response.body.append(data, n);
  return n;
}

// Every option is set, as a pooled handle still holds those of its last transfer.
void setMethodAndBody(Transfer& t) {
  const Request& r = t.request;
  curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
  curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(t.easy, CURLOPT_NOBODY, r.method == "HEAD" ? 1L : 0L);
  bool plain = r.method == "GET" || r.method == "HEAD";
  curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, plain ? nullptr : r.method.c_str());
  if (!r.body.empty()) {
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
}

void setHeaders(Transfer& t) {
  for (const std::string& line : t.request.headers) {
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  // A small body is sent at once instead of waiting for 100 Continue.
  t.headers = curl_slist_append(t.headers, "Expect:");
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
}

// What is left of the transfer's time, at least a millisecond: 0 would mean no limit.
long remainingMilliseconds(const Transfer& t, const TransportOptions& options) {
  auto spent = std::chrono::steady_clock::now() - t.submitted;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.exchange_limit - spent);
  return std::max<long>(1, static_cast<long>(left.count()));
}

// basic: the server asked these credentials for Basic before, so they go with the first request.
void configure(Transfer& t, const TransportOptions& options, bool basic) {
  CURL* e = t.easy;
  const Request& r = t.request;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The URL goes out exactly as the caller built it.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, remainingMilliseconds(t, options));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_response_bytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  bool credentials = !r.user.empty() || !r.password.empty();
  curl_easy_setopt(e, CURLOPT_USERNAME, credentials ? r.user.c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_PASSWORD, credentials ? r.password.c_str() : nullptr);
  // Without credentials nothing is sent; Basic is only curl's default, as it takes no "none".
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, credentials && !basic ? CURLAUTH_ANY : CURLAUTH_BASIC);
  setMethodAndBody(t);
  setHeaders(t);
}

// The server and credentials a handle's learnt authentication belongs to.
std::string authKey(const Request& r) {
  std::size_t host = r.url.find("://");
  host = host == std::string::npos ? 0 : host + 3;
  std::string origin = r.url.substr(0, r.url.find('/', host));
  return origin + '\n' + r.user + '\n' + r.password;
}

// Leaves no option pointing into a transfer that is gone.
void detach(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
}

void initGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

class Transport::Impl {
 public:
  explicit Impl(TransportOptions options) : options_(options) {
    initGlobal();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, options.max_host_connections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, options.max_total_connections);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options.max_total_connections);
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() {
    if (multi_ == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (IdleHandle& idle : idle_) curl_easy_cleanup(idle.easy);
    curl_multi_cleanup(multi_);
  }

  void Submit(std::unique_ptr<Transfer> t) {
    if (multi_ != nullptr) {
      std::unique_lock lock(mutex_);
      if (!stopping_) {
        queue_.push_back(std::move(t));
        lock.unlock();
        curl_multi_wakeup(multi_);
        return;
      }
    }
    Error err = plainError(t->request, "HTTP client not running");
    t->completion.Complete(std::move(err));
  }

  // From any thread; a transfer that has ended already is left as it is.
  void Cancel(std::uint64_t id) {
    if (multi_ == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      cancelled_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> incoming;
      std::vector<std::uint64_t> cancelled;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        incoming.swap(queue_);
        cancelled.swap(cancelled_);
      }
      for (auto& t : incoming) start(std::move(t));
      for (std::uint64_t id : cancelled) abandon(id);
      int running = 0;
      curl_multi_perform(multi_, &running);
      finishDone();
      expireWaiting();
      curl_multi_poll(multi_, nullptr, 0, pollMilliseconds(), nullptr);
    }
    failAll();
  }

  // A transfer beyond the connections its server allows waits for one of them here rather than
  // in curl, which would give it a handle of its own meanwhile: every handle new to a Digest
  // server costs a challenge.
  void start(std::unique_ptr<Transfer> t) {
    t->auth_key = authKey(t->request);
    std::size_t& running = running_[t->auth_key];
    if (running >= static_cast<std::size_t>(options_.max_host_connections)) {
      waiting_.push_back(std::move(t));
      return;
    }
    t->easy = takeHandle(t->auth_key);
    if (t->easy == nullptr) {
      t->completion.Complete(plainError(t->request, "no transfer handle"));
      return;
    }
    ++running;
    configure(*t, options_, basic_keys_.contains(t->auth_key));
    CURL* easy = t->easy;
    active_.emplace(easy, std::move(t));
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) finish(easy, CURLE_FAILED_INIT);
  }

  void finishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
  }

  void finish(CURL* easy, CURLcode code) {
    auto node = active_.extract(easy);
    std::unique_ptr<Transfer> t = std::move(node.mapped());
    curl_multi_remove_handle(multi_, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    Error failure = code == CURLE_OK ? Error() : transferError(*t, code, status);
    learnScheme(easy, t->auth_key);
    giveBack(easy, t->auth_key);
    startWaiting(t->auth_key);
    // Given back before the waiter can resume, which would otherwise race this thread for it.
    t->budget.Reset();
    if (failure) {
      t->completion.Complete(std::move(failure));
      return;
    }
    t->response.status = status;
    t->completion.Complete(std::move(t->response));
  }

  // Ends transfer id at once, running or waiting, for a caller that no longer wants its answer.
  // A running one loses its connection, as its answer is cut off.
  void abandon(std::uint64_t id) {
    auto running = std::find_if(active_.begin(), active_.end(),
                                [id](const auto& entry) { return entry.second->id == id; });
    if (running != active_.end()) {
      CURL* easy = running->first;
      std::unique_ptr<Transfer> t = std::move(running->second);
      active_.erase(running);
      curl_multi_remove_handle(multi_, easy);
      giveBack(easy, t->auth_key);
      startWaiting(t->auth_key);
      t->budget.Reset();
      t->completion.Complete(cancelledError(t->request));
      return;
    }
    auto waiting =
        std::find_if(waiting_.begin(), waiting_.end(), [id](const auto& t) { return t->id == id; });
    if (waiting == waiting_.end()) return;
    std::unique_ptr<Transfer> t = std::move(*waiting);
    waiting_.erase(waiting);
    t->completion.Complete(cancelledError(t->request));
  }

  // One transfer of key has ended: the oldest one waiting for the same takes its place.
  void startWaiting(const std::string& key) {
    if (--running_[key] == 0) running_.erase(key);
    auto next = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const auto& t) { return t->auth_key == key; });
    if (next == waiting_.end()) return;
    std::unique_ptr<Transfer> t = std::move(*next);
    waiting_.erase(next);
    start(std::move(t));
  }

  std::chrono::steady_clock::time_point deadline(const Transfer& t) const {
    return t.submitted + options_.exchange_limit;
  }

  // Waiting counts within a transfer's time; the oldest waiting transfer ends first.
  void expireWaiting() {
    auto now = std::chrono::steady_clock::now();
    while (!waiting_.empty() && deadline(*waiting_.front()) <= now) {
      std::unique_ptr<Transfer> t = std::move(waiting_.front());
      waiting_.pop_front();
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->submitted);
      t->completion.Complete(
          plainError(t->request, "no connection within " + std::to_string(waited.count()) + " ms"));
    }
  }

  int pollMilliseconds() const {
    if (waiting_.empty()) return kPollMilliseconds;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline(*waiting_.front()) - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, kPollMilliseconds));
  }

  // Everything still waiting fails: no handler is left without its answer.
  void failAll() {
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      t->completion.Complete(plainError(t->request, "HTTP client stopped"));
    }
    active_.clear();
    for (auto& t : waiting_) {
      t->completion.Complete(plainError(t->request, "HTTP client stopped"));
    }
    waiting_.clear();
    std::lock_guard lock(mutex_);
    for (auto& t : queue_) {
      t->completion.Complete(plainError(t->request, "HTTP client stopped"));
    }
    queue_.clear();
  }

  // A handle that last served the same server and credentials keeps what it learnt of their
  // authentication, so its first request already carries it; any other is reset.
  CURL* takeHandle(const std::string& key) {
    auto same = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const IdleHandle& idle) { return idle.key == key; });
    if (same != idle_.rend()) {
      CURL* easy = same->easy;
      idle_.erase(std::next(same).base());
      return easy;
    }
    if (idle_.empty()) return curl_easy_init();
    CURL* easy = idle_.back().easy;
    idle_.pop_back();
    curl_easy_reset(easy);
    return easy;
  }

  // A handle keeps a Digest challenge for its own later requests; Basic needs no challenge, so
  // once the server asked for it every handle sends it at once.
  void learnScheme(CURL* easy, const std::string& key) {
    long offered = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTPAUTH_AVAIL, &offered);
    if (offered == CURLAUTH_BASIC) basic_keys_.insert(key);
  }

  // Its connection stays in the multi handle's cache either way.
  void giveBack(CURL* easy, std::string key) {
    if (idle_.size() >= kIdleHandles) {
      curl_easy_cleanup(easy);
      return;
    }
    detach(easy);
    idle_.push_back({easy, std::move(key)});
  }

  struct IdleHandle {
    CURL* easy;
    std::string key;
  };

  TransportOptions options_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> queue_;
  std::vector<std::uint64_t> cancelled_;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  // Transfers running and waiting, by server and credentials.
  std::unordered_map<std::string, std::size_t> running_;
  std::deque<std::unique_ptr<Transfer>> waiting_;
  std::vector<IdleHandle> idle_;
  // Servers and credentials that were asked for Basic; used by the transport's thread only.
  std::unordered_set<std::string> basic_keys_;
  std::thread thread_;
};

Transport::Transport(TransportOptions options) : impl_(std::make_shared<Impl>(options)) {}

Transport::~Transport() = default;

// A caller whose operation is cancelled gets its answer at once, and the transfer ends; one
// cancelled before it began makes none.
asio::awaitable<Result<Response>> Transport::Do(Request request) {
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    co_return cancelledError(request);
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->submitted = std::chrono::steady_clock::now();
  transfer->id = next_id_.fetch_add(1, std::memory_order_relaxed);
  Result<Response> answer =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<Response>)>(
          [this, &transfer](auto handler) {
            transfer->completion = coro::Completion<Result<Response>>(std::move(handler));
            asio::cancellation_slot slot = transfer->completion.CancellationSlot();
            if (slot.is_connected()) {
              // The slot may outlive the transfer and even the transport.
              slot.assign([impl = std::weak_ptr<Impl>(impl_), id = transfer->id](auto) {
                if (auto alive = impl.lock()) alive->Cancel(id);
              });
            }
            impl_->Submit(std::move(transfer));
          },
          asio::use_awaitable);
  co_return answer;
}

}  // namespace tavelin::curl
