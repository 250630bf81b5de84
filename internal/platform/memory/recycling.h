#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tavelin::memory {

// Blocks that the calling thread gave back, kept for its next allocations of about the same
// size: for the small objects that every request makes and drops. A thread keeps a bounded number
// per size; larger blocks go straight to the heap.
void* Take(std::size_t size);
void Give(void* block, std::size_t size);

// A standard allocator over Take and Give, for std::allocate_shared and containers.
template <typename T>
struct RecyclingAllocator {
  using value_type = T;

  RecyclingAllocator() = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return static_cast<T*>(Take(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) { Give(block, n * sizeof(T)); }

  template <typename U>
  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U>&) {
    return true;
  }
};

template <typename T>
struct RecyclingDeleter {
  void operator()(T* object) const {
    object->~T();
    Give(object, sizeof(T));
  }
};

template <typename T>
using RecycledPtr = std::unique_ptr<T, RecyclingDeleter<T>>;

// A T in a recycled block.
template <typename T, typename... Args>
RecycledPtr<T> MakeRecycled(Args&&... args) {
  void* block = Take(sizeof(T));
  try {
    return RecycledPtr<T>(new (block) T(std::forward<Args>(args)...));
  } catch (...) {
    Give(block, sizeof(T));
    throw;
  }
}

}  // namespace tavelin::memory
