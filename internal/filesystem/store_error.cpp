/*
 * Wraps failures of store operations as errors and recognises them again by type. IsStoreStatus
 * looks at err itself and its direct cause, so a StoreError wrapped once more no longer matches.
 */
#include "internal/filesystem/store_error.h"

#include <memory>

namespace tavelin::filesystem {

Error NewStoreError(std::string op, std::string path, Error cause) {
  return Error(std::make_shared<StoreError>(std::move(op), std::move(path), std::move(cause)));
}

Error NewHttpStatusError(int status) { return Error(std::make_shared<HttpStatusError>(status)); }

Error NewNotAFolderError(std::string_view path) {
  std::string folder;
  // "a" becomes "/a/"; "/" stays as it is and an empty path becomes "/".
  if (!path.starts_with('/')) folder += '/';
  folder += path;
  if (!folder.ends_with('/')) folder += '/';
  return NewStoreError("ReadDir", std::move(folder), NewHttpStatusError(405));
}

bool IsStoreStatus(const Error& err, int status) {
  auto* store = dynamic_cast<const StoreError*>(err.Get());
  if (store == nullptr) return false;
  auto* http = dynamic_cast<const HttpStatusError*>(store->Cause().Get());
  return http != nullptr && http->Status() == status;
}

}  // namespace tavelin::filesystem
