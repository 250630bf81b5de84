/*
 * Builds requests whose copies share one block with message, URL and cancellation, while each copy
 * has its own context and path values.
 */
#include "internal/platform/http/request.h"

#include "internal/platform/memory/recycling.h"

namespace tavelin::http {

Request::Request(std::string method, Url url, Headers header, std::string body) {
  // One allocation for everything the copies of a request share.
  struct Shared {
    Shared(Message m, Url u) : message(std::move(m)), url(std::move(u)) {}
    Message message;
    Url url;
    context::Cancellation cancellation;
  };
  auto shared = std::allocate_shared<Shared>(
      memory::RecyclingAllocator<Shared>(),
      Message{std::move(method), std::move(header), std::move(body)}, std::move(url));
  // These pointers aim at members but share the block's reference count, so any one of them keeps
  // the whole block alive. A URL changed through one copy is changed for all.
  message_ = std::shared_ptr<const Message>(shared, &shared->message);
  url_ = std::shared_ptr<Url>(shared, &shared->url);
  cancellation_ = std::shared_ptr<context::Cancellation>(shared, &shared->cancellation);
  ctx_ = context::Context(cancellation_);
}

Request Request::WithContext(context::Context ctx) const {
  // The copy keeps the original cancellation, so Cancel() on it still cancels the original
  // request, whatever ctx is.
  Request copy = *this;
  copy.ctx_ = std::move(ctx);
  return copy;
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return {};
}

void Request::SetPathValue(std::string_view name, std::string value) {
  for (auto& [key, stored] : path_values_) {
    // Overwriting keeps one entry per name, which lets PathValue stop at its first match.
    if (key == name) {
      stored = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

}  // namespace tavelin::http
