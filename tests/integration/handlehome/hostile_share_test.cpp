// The home page over a share that stalls or answers with a broken listing: the visitor gets the
// store failure's 500 within the store's limits.
#include "tests/fixtures/hostile/hostile_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/components/page/page.h"
#include "internal/components/translate/translate.h"
#include "internal/filesystem/collapsing_client.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/handlers/handlehome/handlehome.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/http/mux.h"
#include "internal/templer/templer.h"
#include "tests/support/serve_once.h"

namespace tavelin::handlehome {
namespace {

using namespace std::chrono_literals;
using fixtures::HostileShare;

// The translate middleware wraps the mux, so the /de/ request passes through it before routing;
// the route itself matches the bare root alone.
TEST(HostileShareHome, AStalledOrBrokenShareGives500) {
  struct Case {
    const char* name;
    HostileShare::Respond respond;
  };
  // The dripping answer announces 9000 bytes but carries only the start of a tag, so no complete
  // listing can come of it. The proxy page has the expected 207 status over a body that is HTML,
  // so the status alone must not pass for success.
  const Case cases[] = {
      {"silent", HostileShare::Silent()},
      {"dripping",
       HostileShare::Dripping(
           "HTTP/1.1 207 Multi-Status\r\nContent-Length: 9000\r\n\r\n<d:multistatus", 20ms)},
      {"proxy error page", HostileShare::Answering(fixtures::HttpAnswer(
                               "207 Multi-Status", "<html><body>Bad Gateway<hr></body></html>"))},
  };
  for (const Case& c : cases) {
    HostileShare share(c.respond);
    filesystem::WebdavClient webdav(share.URL(), "test", "pw", {.exchange_limit = 200ms});
    // store is built on webdav and pages on store; declared in this order, each is destroyed
    // before what it uses.
    filesystem::CollapsingClient store(webdav);
    page::Service pages = coro::RunToEnd(page::New(store));
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /{$}", handlehome::Home(pages));
    http::Handler handler =
        templer::Middleware(translate::New()->Middleware(http::Serve(std::move(mux))));
    http::Request request = support::NewRequest("GET", "/de/");
    support::Response answer = support::ServeOnce(handler, request);
    EXPECT_EQ(answer.status, 500) << c.name;
    // An empty body shows that no detail of the store failure reaches the visitor.
    EXPECT_EQ(answer.body, "") << c.name;
  }
}

}  // namespace
}  // namespace tavelin::handlehome
