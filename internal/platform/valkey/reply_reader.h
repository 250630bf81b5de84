#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors/errors.h"

struct redisReader;

namespace tavelin::valkey {

// One reply of the server, as RESP2 has them.
struct Reply {
  // kTooLarge: a string beyond the reader's bound, passed over unread.
  enum class Type { kString, kArray, kInteger, kNil, kStatus, kError, kTooLarge };
  Type type = Type::kNil;
  // The bytes of a string, status or error.
  std::string text;
  long long integer = 0;
  std::vector<Reply> elements;
};

// Cuts a received byte stream into replies, with bounds on what one reply may cost: its bulk
// bytes together, its array elements together, its nesting, and the length of a line. A string
// reply beyond the bound (and within what a real server can hold) is passed over: it comes out
// as a kTooLarge reply at once, and its bytes are dropped as they arrive, so the stream goes on.
// Once it reports an error the stream cannot go on and the reader must be reset.
class ReplyReader {
 public:
  ReplyReader(std::size_t max_bytes, std::size_t max_elements);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Takes received bytes; fails when what is waiting can no longer become a reply within bounds.
  Error Feed(std::string_view bytes);
  // The next whole reply, nothing while it has not arrived whole, or the error in the stream.
  Result<std::optional<Reply>> Next();
  // Forgets everything received, for a new connection.
  void Reset();
  // Whether bytes of a string passed over are still to come.
  bool Skipping() const { return skip_ > 0; }

  // What the reader counts for the reply being read; its reply functions update it.
  struct Budget {
    std::size_t max_bytes;
    std::size_t max_elements;
    std::size_t bytes = 0;
    std::size_t elements = 0;
    const char* exceeded = nullptr;
  };

 private:
  Error checkPending();
  std::optional<Reply> passOverLargeString();
  void resetParser();

  Budget budget_;
  std::size_t skip_ = 0;
  redisReader* reader_ = nullptr;
};

}  // namespace tavelin::valkey
