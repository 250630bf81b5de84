#include "internal/platform/memory/heap.h"

#include <malloc.h>

namespace tavelin::memory {

void KeepLargeBlocksOffTheHeap() {
  // A fixed threshold also stops the heap from raising its trim threshold with it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargeBlock));
}

}  // namespace tavelin::memory
