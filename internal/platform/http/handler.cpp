#include "internal/platform/http/handler.h"

#include "internal/platform/memory/recycling.h"

namespace tavelin::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return errors::New("invalid URL escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

Request::Request(std::string method, Url url, Headers header, std::string body) {
  // One allocation for everything the copies of a request share.
  struct Shared {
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

Result<Url> ParseTarget(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t authority = target.find("//") + 2;
    size_t path_start = target.find_first_of("/?", authority);
    target =
        path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    if (target.front() == '?') return ParseTarget("/" + std::string(target));
  }
  if (target.empty() || target.front() != '/') return errors::New("invalid request target");
  size_t query = target.find('?');
  std::string_view raw_path = target.substr(0, query);
  Result<std::string> path = PercentDecode(raw_path);
  if (!path.ok()) return path.error();
  std::string raw_query(query == std::string_view::npos ? "" : target.substr(query + 1));
  return Url{std::move(path).value(), std::move(raw_query)};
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
