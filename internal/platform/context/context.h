#pragma once

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <memory>
#include <typeinfo>
#include <utility>

#include "internal/platform/errors/errors.h"
#include "internal/platform/memory/recycling.h"

namespace tavelin::context {

// What an operation gives up with when the request it serves was cancelled.
inline const Error ErrCancelled = errors::New("request cancelled");

// Set once when the request's visitor has gone or its time is running out; everything the
// request started may stop. The operation bound to Slot, and whatever it waits for in turn, is
// cancelled with it. Cancel and the bound operation run on the request's own loop.
class Cancellation {
 public:
  void Cancel() {
    if (cancelled_.exchange(true, std::memory_order_relaxed)) return;
    signal_.emit(boost::asio::cancellation_type::terminal);
  }
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  boost::asio::cancellation_slot Slot() { return signal_.slot(); }

 private:
  std::atomic<bool> cancelled_{false};
  boost::asio::cancellation_signal signal_;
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
  // The request's cancellation, shared by every context made from this one; may be null.
  const std::shared_ptr<Cancellation>& RequestCancellation() const { return cancellation_; }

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
