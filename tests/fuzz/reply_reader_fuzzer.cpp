// Bytes from a Valkey server, cut into replies under small bounds: the bounds hold for every
// reply, and where the bytes arrive in pieces the replies are the ones that the same bytes give at
// once, up to where either reading stops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/valkey/reply_reader.h"
#include "pieces.h"

namespace {

using tavelin::valkey::Reply;
using tavelin::valkey::ReplyReader;

constexpr std::size_t kMaxBytes = 1024;
constexpr std::size_t kMaxElements = 16;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The bulk bytes and the array elements of reply and everything in it.
void measure(const Reply& reply, std::size_t& bytes, std::size_t& elements) {
  if (reply.type == Reply::Type::kString) bytes += reply.text.size();
  elements += reply.elements.size();
  for (const Reply& element : reply.elements) measure(element, bytes, elements);
}

// A reply as text that tells any two different replies apart.
void show(const Reply& reply, std::string& out) {
  out += std::to_string(static_cast<int>(reply.type)) + ":" + std::to_string(reply.text.size()) +
         ":" + reply.text + ":" + std::to_string(reply.integer) + "[";
  for (const Reply& element : reply.elements) show(element, out);
  out += "]";
}

// The replies of stream fed in pieces whose sizes come from steps, cycled; the last entry is
// "!" when the reading stopped with an error.
std::vector<std::string> readAll(std::string_view stream, std::string_view steps) {
  ReplyReader reader(kMaxBytes, kMaxElements);
  std::vector<std::string> replies;
  for (std::string_view piece : tavelin::fuzz::Pieces(stream, steps)) {
    if (reader.Feed(piece)) return replies.push_back("!"), replies;
    for (;;) {
      auto next = reader.Next();
      if (!next.ok()) return replies.push_back("!"), replies;
      if (!next.value()) break;
      const Reply& reply = *next.value();
      std::size_t bytes = 0;
      std::size_t elements = 0;
      measure(reply, bytes, elements);
      check(bytes <= kMaxBytes, "reply over the byte bound");
      check(elements <= kMaxElements, "reply over the element bound");
      std::string shown;
      show(reply, shown);
      replies.push_back(std::move(shown));
    }
  }
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tavelin::fuzz::CutInput cut(data, size);
  std::vector<std::string> whole = readAll(cut.stream, "");
  std::vector<std::string> pieces = readAll(cut.stream, cut.steps);
  // A reading may stop early where a bound on what waits is checked between pieces; the replies
  // before that must agree.
  std::size_t common = std::min(whole.size(), pieces.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (whole[i] == "!" || pieces[i] == "!") break;
    check(whole[i] == pieces[i], "a reply read in pieces differs from the one read at once");
  }
  bool whole_failed = !whole.empty() && whole.back() == "!";
  bool pieces_failed = !pieces.empty() && pieces.back() == "!";
  if (!whole_failed && !pieces_failed) {
    check(whole.size() == pieces.size(), "pieces gave a different number of replies");
  }
  return 0;
}
