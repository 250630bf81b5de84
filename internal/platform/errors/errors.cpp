/*
 * Builds errors as chains of shared bodies: a leaf carries text, a wrapper adds text in front of
 * the cause it holds, and lookups walk from the outermost body inward.
 */
#include "internal/platform/errors/errors.h"

#include <cstdio>
#include <cstdlib>

namespace tavelin::errors {
namespace {

class TextDetail : public Detail {
 public:
  explicit TextDetail(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrapDetail : public Detail {
 public:
  WrapDetail(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  // Assembled anew on each call, recursing down the chain: "refused" wrapped in "dial", then in
  // "load", reads "load: dial: refused".
  std::string Message() const override { return text_ + ": " + cause_.Message(); }
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error Error::Unwrap() const {
  const Error* cause = detail_ ? detail_->Unwrap() : nullptr;
  return cause ? *cause : Error();
}

Error New(std::string text) { return Error(std::make_shared<TextDetail>(std::move(text))); }

Error Wrap(std::string text, Error cause) {
  return Error(std::make_shared<WrapDetail>(std::move(text), std::move(cause)));
}

bool Is(const Error& err, const Error& target) {
  // The loop below stops at the first empty error and so could not match an empty target.
  if (!target) return !err;
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

void ResultMisuse(const char* what) {
  std::fprintf(stderr, "program fault: %s\n", what);
  std::abort();
}

}  // namespace tavelin::errors
