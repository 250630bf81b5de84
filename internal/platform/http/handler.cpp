#include "internal/platform/http/handler.h"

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
  message_ = std::shared_ptr<const Message>(shared, &shared->message);
  url_ = std::shared_ptr<Url>(shared, &shared->url);
  cancellation_ = std::shared_ptr<context::Cancellation>(shared, &shared->cancellation);
  ctx_ = context::Context(cancellation_);
}

Request Request::WithContext(context::Context ctx) const {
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
    if (key == name) {
      stored = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

void ResponseWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  if (has_static_body_) {
    body_.assign(static_body_);
    has_static_body_ = false;
  }
  body_.append(bytes);
}

void ResponseWriter::WriteStatic(std::string_view bytes) {
  WriteHeader(200);
  if (body_.empty() && !has_static_body_) {
    static_body_ = bytes;
    has_static_body_ = true;
  } else {
    Write(bytes);
  }
}

void ResponseWriter::WriteOwned(std::string bytes) {
  if (body_.empty() && !has_static_body_) {
    WriteHeader(200);
    body_ = std::move(bytes);
  } else {
    Write(bytes);
  }
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> bytes) {
  if (body_.empty() && !has_static_body_) {
    WriteStatic(*bytes);
    shared_body_ = std::move(bytes);
  } else {
    Write(*bytes);
  }
}

void ResponseWriter::ReplaceBody(std::string bytes) {
  body_ = std::move(bytes);
  has_static_body_ = false;
}

boost::asio::awaitable<void> Done() { co_return; }

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(text);
  w.Write("\n");
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace tavelin::http
