// Raw bytes as one request from a client: parsing, the target, path cleaning, the route tables
// with the language middleware and the file server, and the quoting of the request log.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/components/translate/translate.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/http/file_server.h"
#include "internal/platform/http/mux.h"
#include "internal/platform/http/request_parser.h"
#include "internal/platform/http/url.h"
#include "internal/platform/log/log.h"
#include "web/web.h"

namespace {

using namespace tavelin;

http::Handler Echo() {
  return [](http::ResponseWriter& w, http::Request& r) {
    w.Write(r.PathValue("uid"));
    return http::Done();
  };
}

// The system's two route tables, with stand-ins for the handlers that need the share.
const http::Handler& Site() {
  static const http::Handler kSite = [] {
    auto inner = std::make_shared<http::ServeMux>();
    inner->Handle("GET /{$}", Echo());
    inner->Handle("GET /{uid}", Echo());
    inner->Handle("GET /images/{uid}", Echo());
    inner->Handle("/", http::FileServer(web::GetStaticFS()));
    auto outer = std::make_shared<http::ServeMux>();
    outer->Handle("/robots.txt", http::FileServer(web::GetStaticFS()));
    outer->Handle("/", translate::New()->Middleware(http::Serve(std::move(inner))));
    return http::Serve(std::move(outer));
  }();
  return kSite;
}

void Route(http::RequestParts& parts) {
  Result<http::Url> url = http::ParseTarget(parts.target);
  if (!url.ok()) return;
  http::CleanRequestPath(url->path);
  http::Request request(std::move(parts.method), std::move(url).value(), std::move(parts.header),
                        std::move(parts.body));
  http::ResponseWriter w;
  coro::RunToEnd(Site()(w, request));
  log::QuoteIfNeeded(request.Method());
  log::QuoteIfNeeded(request.URL().path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::RequestParser parser(1 << 20, 1 << 20);
  while (!parser.is_done() && !input.empty()) {
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(used);
    if (ec || used == 0) break;
  }
  if (parser.is_done()) Route(parser.Parts());
  return 0;
}
