#include "internal/platform/valkey/reply_reader.h"

#include <hiredis/read.h>
// The string functions of this hiredis carry no C linkage of their own.
extern "C" {
#include <hiredis/sds.h>
}

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace tavelin::valkey {
namespace {

// A status, error or integer line longer than this is no reply of a real server.
constexpr std::size_t kMaxLine = 64 * 1024;
// Enough for "$" or "*", a 64-bit count and CRLF.
constexpr std::size_t kMaxHeader = 24;
// A real server holds no longer string (Valkey's proto-max-bulk-len); a longer one is no stream
// worth following.
constexpr unsigned long long kMaxPassOver = 512ull << 20;

ReplyReader::Budget& budgetOf(const redisReadTask* task) {
  // The reader's privdata reaches every task through the task's own field.
  return *static_cast<ReplyReader::Budget*>(task->privdata);
}

Reply::Type typeOf(int hiredis_type) {
  switch (hiredis_type) {
    case REDIS_REPLY_STRING:
      return Reply::Type::kString;
    case REDIS_REPLY_ARRAY:
      return Reply::Type::kArray;
    case REDIS_REPLY_INTEGER:
      return Reply::Type::kInteger;
    case REDIS_REPLY_STATUS:
      return Reply::Type::kStatus;
    case REDIS_REPLY_ERROR:
      return Reply::Type::kError;
    default:
      return Reply::Type::kNil;
  }
}

// The object for task: a new root, or its place in the parent's elements, which were sized when
// the parent was made.
Reply* place(const redisReadTask* task) {
  Reply* reply = task->parent != nullptr
                     ? &static_cast<Reply*>(task->parent->obj)->elements[task->idx]
                     : new (std::nothrow) Reply();
  if (reply != nullptr) reply->type = typeOf(task->type);
  return reply;
}

void* createString(const redisReadTask* task, char* text, size_t length) {
  ReplyReader::Budget& budget = budgetOf(task);
  budget.bytes += length;
  if (budget.bytes > budget.max_bytes) {
    budget.exceeded = "reply too large";
    return nullptr;
  }
  Reply* reply = place(task);
  if (reply != nullptr) reply->text.assign(text, length);
  return reply;
}

void* createArray(const redisReadTask* task, int count) {
  ReplyReader::Budget& budget = budgetOf(task);
  if (count < 0 || static_cast<std::size_t>(count) > budget.max_elements - budget.elements) {
    budget.exceeded = "reply has too many elements";
    return nullptr;
  }
  budget.elements += static_cast<std::size_t>(count);
  Reply* reply = place(task);
  if (reply != nullptr) reply->elements.resize(static_cast<std::size_t>(count));
  return reply;
}

void* createInteger(const redisReadTask* task, long long value) {
  Reply* reply = place(task);
  if (reply != nullptr) reply->integer = value;
  return reply;
}

// The task keeps the type of "$-1" or "*-1", not nil.
void* createNil(const redisReadTask* task) {
  Reply* reply = place(task);
  if (reply != nullptr) reply->type = Reply::Type::kNil;
  return reply;
}

// hiredis frees only the root of a reply; the elements live inside it.
void freeObject(void* reply) { delete static_cast<Reply*>(reply); }

redisReplyObjectFunctions kFunctions = {createString, createArray, createInteger, createNil,
                                        freeObject};

// hiredis keeps the buffer of the largest reply so far until more bytes arrive, so a connection
// that goes quiet after a large value would hold it for good: once every byte is parsed, a
// buffer beyond the reader's own bound goes back.
void releaseDrainedBuffer(redisReader& reader) {
  if (reader.pos != reader.len || sdsalloc(reader.buf) <= reader.maxbuf) return;
  sds empty = sdsempty();
  if (empty == nullptr) return;
  sdsfree(reader.buf);
  reader.buf = empty;
  reader.pos = 0;
  reader.len = 0;
}

}  // namespace

ReplyReader::ReplyReader(std::size_t max_bytes, std::size_t max_elements)
    : budget_{.max_bytes = max_bytes, .max_elements = max_elements} {
  Reset();
}

ReplyReader::~ReplyReader() {
  if (reader_ != nullptr) redisReaderFree(reader_);
}

void ReplyReader::Reset() {
  skip_ = 0;
  resetParser();
}

void ReplyReader::resetParser() {
  if (reader_ != nullptr) redisReaderFree(reader_);
  reader_ = redisReaderCreateWithFunctions(&kFunctions);
  if (reader_ != nullptr) reader_->privdata = &budget_;
  budget_.bytes = 0;
  budget_.elements = 0;
  budget_.exceeded = nullptr;
}

Error ReplyReader::Feed(std::string_view bytes) {
  if (reader_ == nullptr) return errors::New("out of memory");
  std::size_t passed = std::min(skip_, bytes.size());
  skip_ -= passed;
  bytes.remove_prefix(passed);
  if (bytes.empty()) return {};
  // What waits unparsed is one incomplete reply, so this bounds the reader's buffer.
  if (reader_->len - reader_->pos + bytes.size() > budget_.max_bytes + kMaxLine) {
    return errors::New("reply too large");
  }
  if (redisReaderFeed(reader_, bytes.data(), bytes.size()) != REDIS_OK) {
    return errors::New("out of memory");
  }
  return {};
}

Result<std::optional<Reply>> ReplyReader::Next() {
  if (reader_ == nullptr) return errors::New("out of memory");
  if (std::optional<Reply> passed = passOverLargeString()) return passed;
  void* object = nullptr;
  if (redisReaderGetReply(reader_, &object) != REDIS_OK) {
    return errors::New(budget_.exceeded != nullptr
                           ? budget_.exceeded
                           : "protocol error: " + std::string(reader_->errstr));
  }
  if (object == nullptr) {
    if (Error err = checkPending()) return err;
    return std::optional<Reply>();
  }
  std::optional<Reply> reply(std::move(*static_cast<Reply*>(object)));
  freeObject(object);
  budget_.bytes = 0;
  budget_.elements = 0;
  releaseDrainedBuffer(*reader_);
  return reply;
}

// A string reply that begins what waits, whose header is there and whose length is beyond the
// bound: what of it has arrived is dropped with the parser's state, the bytes after it are fed to
// a fresh parser, and the rest of it is dropped by Feed.
std::optional<Reply> ReplyReader::passOverLargeString() {
  if (reader_->ridx > 0) return std::nullopt;
  const char* start = reader_->buf + reader_->pos;
  std::size_t waiting = reader_->len - reader_->pos;
  // hiredis may have begun a reply without reading its type yet.
  if (reader_->ridx < 0 || reader_->rstack[0].type < 0) {
    // Nothing of this reply is parsed yet: it begins with its type.
    if (waiting == 0 || *start != '$') return std::nullopt;
    ++start;
    --waiting;
  } else if (reader_->rstack[0].type != REDIS_REPLY_STRING) {
    return std::nullopt;
  }
  const char* end =
      static_cast<const char*>(std::memchr(start, '\r', std::min(waiting, kMaxHeader)));
  if (end == nullptr) return std::nullopt;
  unsigned long long length = 0;
  auto parsed = std::from_chars(start, end, length);
  if (parsed.ec != std::errc() || parsed.ptr != end || length <= budget_.max_bytes ||
      length > kMaxPassOver) {
    return std::nullopt;
  }
  std::size_t whole = static_cast<std::size_t>(end - start) + 2 + length + 2;
  std::size_t here = std::min(waiting, whole);
  std::string after(start + here, waiting - here);
  resetParser();
  skip_ = whole - here;
  // Without memory for the bytes after it, the next call reports the failure.
  if (reader_ != nullptr && redisReaderFeed(reader_, after.data(), after.size()) != REDIS_OK) {
    redisReaderFree(reader_);
    reader_ = nullptr;
  }
  return Reply{.type = Reply::Type::kTooLarge};
}

// hiredis waits for the end of a line however long it gets, and searches the whole line again
// with every read; a real server's lines are short, and a bulk's length is known from its header.
Error ReplyReader::checkPending() {
  if (reader_->ridx < 0) return {};
  const char* start = reader_->buf + reader_->pos;
  std::size_t waiting = reader_->len - reader_->pos;
  int type = reader_->rstack[reader_->ridx].type;
  if (type == REDIS_REPLY_STRING || type == REDIS_REPLY_ARRAY) {
    const char* end =
        static_cast<const char*>(std::memchr(start, '\r', std::min(waiting, kMaxHeader)));
    if (end == nullptr) {
      return waiting >= kMaxHeader ? errors::New("protocol error: header too long") : Error();
    }
    unsigned long long length = 0;
    auto parsed = std::from_chars(start, end, length);
    if (type == REDIS_REPLY_STRING && parsed.ec == std::errc() && parsed.ptr == end &&
        length > budget_.max_bytes - budget_.bytes) {
      return errors::New("reply too large");
    }
    return {};
  }
  if (waiting > kMaxLine) return errors::New("protocol error: line too long");
  return {};
}

}  // namespace tavelin::valkey
