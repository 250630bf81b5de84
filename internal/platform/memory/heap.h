#pragma once

#include <cstddef>

namespace tavelin::memory {

// Blocks of this size and more get pages of their own from the system.
inline constexpr std::size_t kLargeBlock = 64 * 1024;

// Makes the heap give every large block (request buffers, share answers, cache values) pages of
// its own, returned as the block is freed. By default the heap raises that threshold to the
// largest block freed so far and keeps later ones in its arenas, where a burst's high water
// stays. Call first in main, before any thread starts.
void KeepLargeBlocksOffTheHeap();

}  // namespace tavelin::memory
