#pragma once

#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// A step of a store operation that failed: "<op> <path>: <cause>".
class StoreError final : public errors::Detail {
 public:
  StoreError(std::string op, std::string path, Error cause)
      : op_(std::move(op)), path_(std::move(path)), cause_(std::move(cause)) {}

  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  const Error& Cause() const { return cause_; }

  std::string Message() const override { return op_ + " " + path_ + ": " + cause_.Message(); }
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string op_;
  std::string path_;
  Error cause_;
};

// The share answered with a status the operation does not accept; its text is the status.
class HttpStatusError final : public errors::Detail {
 public:
  explicit HttpStatusError(int status) : status_(status) {}

  int Status() const { return status_; }
  std::string Message() const override { return std::to_string(status_); }

 private:
  int status_;
};

Error NewStoreError(std::string op, std::string path, Error cause);
Error NewHttpStatusError(int status);
// What listing a plain file fails with: a StoreError "ReadDir" of path as a folder ("/" at both
// ends) carrying status 405.
Error NewNotAFolderError(std::string_view path);

// Whether err is itself a StoreError whose cause is itself an HttpStatusError with status: how a
// missing folder (404) is told from other failures.
bool IsStoreStatus(const Error& err, int status);

}  // namespace tavelin::filesystem
