#include "internal/platform/memory/recycling.h"

#include <array>
#include <bit>
#include <new>
#include <utility>

namespace tavelin::memory {
namespace {

constexpr std::size_t kSmallest = 32;
constexpr std::size_t kClasses = 8;  // 32 bytes to 4 KiB, by powers of two
constexpr std::size_t kKeptPerClass = 32;

struct FreeBlock {
  FreeBlock* next;
};

// The kept blocks of one thread. Trivially destructible, so that a block given back while the
// thread ends (after the drainer ran) finds it still there and goes to the heap.
struct Lists {
  std::array<FreeBlock*, kClasses> heads;
  std::array<std::size_t, kClasses> counts;
  bool drained;
};
thread_local Lists lists{};

// Hands the kept blocks back to the heap when the thread ends.
struct Drainer {
  ~Drainer() {
    for (FreeBlock*& head : lists.heads) {
      while (head != nullptr) ::operator delete(std::exchange(head, head->next));
    }
    lists.drained = true;
  }
};
thread_local Drainer drainer;

void* TakeFrom(std::size_t cls) {
  (void)&drainer;  // constructed with the first use, so it runs when the thread ends
  FreeBlock* block = lists.heads[cls];
  if (block == nullptr) return ::operator new(kSmallest << cls);
  lists.heads[cls] = block->next;
  --lists.counts[cls];
  return block;
}

void GiveTo(void* pointer, std::size_t cls) {
  (void)&drainer;
  if (lists.drained || lists.counts[cls] == kKeptPerClass) {
    ::operator delete(pointer);
    return;
  }
  lists.heads[cls] = new (pointer) FreeBlock{lists.heads[cls]};
  ++lists.counts[cls];
}

// The class whose blocks hold size bytes, or kClasses when none does.
std::size_t ClassOf(std::size_t size) {
  if (size <= kSmallest) return 0;
  std::size_t cls = std::bit_width(size - 1) - std::bit_width(kSmallest - 1);
  return cls < kClasses ? cls : kClasses;
}

}  // namespace

void* Take(std::size_t size) {
  std::size_t cls = ClassOf(size);
  return cls < kClasses ? TakeFrom(cls) : ::operator new(size);
}

void Give(void* block, std::size_t size) {
  std::size_t cls = ClassOf(size);
  if (cls < kClasses) {
    GiveTo(block, cls);
  } else {
    ::operator delete(block);
  }
}

}  // namespace tavelin::memory
