#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/memory/recycling.h"

// Components: pieces of HTML made by plain functions and rendered later, nested through child
// content, written through one pooled buffer per render.
namespace tavelin::html {

// The error of a render whose request was cancelled.
extern const Error ErrCanceled;

// Where a render's bytes go in the end.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view bytes) = 0;
  // Passes on what was written so far, where the writer can.
  virtual Error Flush() { return {}; }
};

// An attribute of an opening tag. Values are escaped; links are checked first (CheckLink).
struct Attr {
  enum class Kind { kText, kLink, kBare };
  std::string_view name;
  std::string_view value;
  Kind kind = Kind::kText;
};

inline Attr LinkAttr(std::string_view name, std::string_view url) {
  return {name, url, Attr::Kind::kLink};
}
// An attribute written without a value.
inline Attr BareAttr(std::string_view name) { return {name, {}, Attr::Kind::kBare}; }

// The markup writer of one render: gathers bytes in a buffer and hands them to the render's
// Writer when the buffer is full and when the render ends. After a failed write it writes
// nothing more and Err() holds the failure.
class Out {
 public:
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // "<tag" and the attributes in the given order, then ">".
  void Open(std::string_view tag, std::initializer_list<Attr> attrs = {});
  void Close(std::string_view tag);
  void Text(std::string_view text);
  // Written byte for byte, unescaped.
  void Raw(std::string_view html);

  const Error& Err() const { return err_; }

 private:
  friend class Component;
  Out(char* buffer, std::size_t capacity, Writer& w)
      : buffer_(buffer), capacity_(capacity), w_(&w) {}

  // Inline, so that the many short pieces of known length cost a move each.
  void put(std::string_view bytes) {
    // Most pieces are a few bytes and fit; after a failure nothing fits.
    if (bytes.size() < capacity_ - used_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    putSpilling(bytes);
  }
  // Fills the buffer, drains it and goes on with the rest.
  void putSpilling(std::string_view bytes);
  void attrValue(std::string_view value);
  // Hands the buffer's bytes to the writer.
  void drain();

  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  Writer* w_;
  Error err_;
};

class RenderContext;

// A piece of HTML. Move-only; an empty component writes nothing.
class Component {
 public:
  Component() = default;
  Component(Component&&) noexcept = default;
  Component& operator=(Component&&) noexcept = default;

  explicit operator bool() const { return body_ != nullptr; }

  // The outermost render: a pooled buffer in front of w, drained and flushed when the component
  // is done, successfully or not.
  Error Render(RenderContext& ctx, Writer& w) const;
  // A nested render into the enclosing render's buffer.
  Error Render(RenderContext& ctx, Out& out) const;

  template <typename F>
  friend Component NewComponent(F body);
  template <typename F>
  friend Component Block(F body);

 private:
  struct Body {
    virtual ~Body() = default;
    virtual Error Call(RenderContext& ctx, Out& out) const = 0;
    // Destroys the body and gives its block back.
    virtual void Release() = 0;
  };
  template <typename F>
  struct Holder final : Body {
    Holder(F f, bool checked) : f(std::move(f)), checked(checked) {}
    Error Call(RenderContext& ctx, Out& out) const override {
      if (checked && cancelled(ctx)) return ErrCanceled;
      return f(ctx, out);
    }
    void Release() override;
    F f;
    bool checked;
  };
  struct Releaser {
    void operator()(Body* body) const { body->Release(); }
  };

  template <typename F>
  static Component make(F body, bool checked);

  static bool cancelled(const RenderContext& ctx);

  std::unique_ptr<Body, Releaser> body_;
};

// The request context of a render and the slot through which a component receives its child
// content.
class RenderContext {
 public:
  explicit RenderContext(context::Context request) : request_(std::move(request)) {}

  const context::Context& Request() const { return request_; }
  // The child content of the component rendered next.
  void SetChildren(Component children);
  // The child content, leaving the slot empty; an empty component when there is none.
  Component TakeChildren();

 private:
  context::Context request_;
  Component children_;
};

template <typename F>
concept renders = std::is_invocable_r_v<Error, const F&, RenderContext&, Out&>;

// A component that writes nothing and fails with ErrCanceled when the request is cancelled
// before it starts; otherwise body(ctx, out) writes it and returns its error.
template <typename F>
Component NewComponent(F body) {
  static_assert(renders<F>);
  return Component::make(std::move(body), true);
}

// Child content written by the enclosing view: no check of its own.
template <typename F>
Component Block(F body) {
  static_assert(renders<F>);
  return Component::make(std::move(body), false);
}

template <typename F>
void Component::Holder<F>::Release() {
  this->~Holder();
  memory::Give(this, sizeof(Holder));
}

template <typename F>
Component Component::make(F body, bool checked) {
  // Views make a few components per page; their blocks are recycled like other per-request
  // objects.
  void* block = memory::Take(sizeof(Holder<F>));
  Component c;
  try {
    c.body_.reset(new (block) Holder<F>(std::move(body), checked));
  } catch (...) {
    memory::Give(block, sizeof(Holder<F>));
    throw;
  }
  return c;
}

}  // namespace tavelin::html
