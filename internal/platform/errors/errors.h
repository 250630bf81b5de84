#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavelin::errors {

class Error;

// The shared, immutable body of an error. Kinds of their own (a store error, an HTTP status)
// derive from it; errors::As finds them anywhere in a chain of causes.
class Detail {
 public:
  virtual ~Detail() = default;
  // The whole text, the causes' text included.
  virtual std::string Message() const = 0;
  virtual const Error* Unwrap() const { return nullptr; }
};

// An error value: empty means success. Copies share one body, and two errors are the same
// error when they share it, so a fixed error is recognised by identity.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const Detail> detail) : detail_(std::move(detail)) {}

  explicit operator bool() const { return detail_ != nullptr; }
  std::string Message() const { return detail_ ? detail_->Message() : std::string(); }
  // The wrapped cause, or an empty error.
  Error Unwrap() const;
  const Detail* Get() const { return detail_.get(); }

  friend bool operator==(const Error& a, const Error& b) { return a.detail_ == b.detail_; }

 private:
  std::shared_ptr<const Detail> detail_;
};

// An error whose text is text.
Error New(std::string text);
// An error whose text is text, ": " and the cause's text.
Error Wrap(std::string text, Error cause);

// Whether target is err or one of its causes.
bool Is(const Error& err, const Error& target);

// The first error in err's chain whose body is a T, or nullptr.
template <typename T>
const T* As(const Error& err) {
  for (const Detail* d = err.Get(); d != nullptr;) {
    if (auto* hit = dynamic_cast<const T*>(d)) return hit;
    const Error* next = d->Unwrap();
    d = next ? next->Get() : nullptr;
  }
  return nullptr;
}

// Ends the process: a Result was made from an empty error, or its value read while it holds an
// error. Both are faults of the program, never of its input.
[[noreturn]] void ResultMisuse(const char* what);

// A value or the error that prevented it; callers check ok() before using the value.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {
    if (!error_) ResultMisuse("a result made from an empty error");
  }

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  const T& value() const& { return checked(); }
  T& value() & { return checked(); }
  T&& value() && { return std::move(checked()); }
  const T* operator->() const { return &checked(); }
  T* operator->() { return &checked(); }

 private:
  T& checked() {
    if (!value_) ResultMisuse("the value of a failed result read");
    return *value_;
  }
  const T& checked() const {
    if (!value_) ResultMisuse("the value of a failed result read");
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace tavelin::errors

namespace tavelin {
using errors::Error;
using errors::Result;
}  // namespace tavelin
