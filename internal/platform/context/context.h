#pragma once

#include <any>
#include <atomic>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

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
    auto node = std::make_shared<Node>();
    node->parent = head_;
    node->keyType = typeid(K);
    node->key = std::move(key);
    node->matches = [](const std::any& stored, const void* probe) {
      return *std::any_cast<K>(&stored) == *static_cast<const K*>(probe);
    };
    node->value = std::move(value);
    Context next = *this;
    next.head_ = std::move(node);
    return next;
  }

  // The value stored under key, if it is there and is a V.
  template <typename V, typename K>
  const V* Value(const K& key) const {
    for (const Node* n = head_.get(); n != nullptr; n = n->parent.get()) {
      if (n->keyType == typeid(K) && n->matches(n->key, &key)) return std::any_cast<V>(&n->value);
    }
    return nullptr;
  }

  bool Cancelled() const { return cancellation_ && cancellation_->Cancelled(); }

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    std::type_index keyType = typeid(void);
    std::any key;
    bool (*matches)(const std::any& stored, const void* probe) = nullptr;
    std::any value;
  };

  std::shared_ptr<const Node> head_;
  std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace tavelin::context
