#pragma once

#include <atomic>
#include <memory>
#include <typeinfo>
#include <utility>

#include "internal/platform/memory/recycling.h"

namespace tavelin::context {

// Set once when the request's connection goes away; everything the request started may stop.
class Cancellation {
 public:
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

// An immutable chain of key/value pairs plus the request's cancellation. WithValue gives a new
// context and leaves this one as it is. A key is a value of some type K: two keys match only when
// both their types and their values are equal, so components with private key types never collide.
class Context {
 public:
  Context() = default;
  explicit Context(std::shared_ptr<Cancellation> cancellation)
      : cancellation_(std::move(cancellation)) {}

  template <typename K, typename V>
  Context WithValue(K key, V value) const {
    Context next = *this;
    // Every request adds a few values and drops them again.
    next.head_ = std::allocate_shared<const Entry<K, V>>(memory::RecyclingAllocator<Entry<K, V>>(),
                                                         head_, std::move(key), std::move(value));
    return next;
  }

  // The value stored under key, if it is there and is a V.
  template <typename V, typename K>
  const V* Value(const K& key) const {
    for (const Node* n = head_.get(); n != nullptr; n = n->parent.get()) {
      if (*n->key_type != typeid(K) || !n->KeyEquals(&key)) continue;
      auto* entry = dynamic_cast<const Entry<K, V>*>(n);
      return entry ? &entry->value : nullptr;
    }
    return nullptr;
  }

  bool Cancelled() const { return cancellation_ && cancellation_->Cancelled(); }

 private:
  struct Node {
    Node(std::shared_ptr<const Node> p, const std::type_info& t)
        : parent(std::move(p)), key_type(&t) {}
    virtual ~Node() = default;
    // probe points to a key of type *key_type.
    virtual bool KeyEquals(const void* probe) const = 0;
    std::shared_ptr<const Node> parent;
    const std::type_info* key_type;
  };

  template <typename K, typename V>
  struct Entry final : Node {
    Entry(std::shared_ptr<const Node> p, K k, V v)
        : Node(std::move(p), typeid(K)), key(std::move(k)), value(std::move(v)) {}
    bool KeyEquals(const void* probe) const override {
      return key == *static_cast<const K*>(probe);
    }
    K key;
    V value;
  };

  std::shared_ptr<const Node> head_;
  std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace tavelin::context
