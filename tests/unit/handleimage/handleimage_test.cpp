/*
 * Drives the image route from request to answer over an in-memory share, with the handler, its mux
 * and the image service real. Tests put files or failures into fs_, turn a path into its
 * identifier with uidOf, send a request through handler_ and compare status, headers, body, log
 * lines and the calls the share saw. One fixture has the bare route, which serves hidden files;
 * the other puts it behind the language and page middleware with hidden files refused. A
 * LogCapture has to be open before the request whose lines it is to hold.
 */
#include "internal/handlers/handleimage/handleimage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "internal/components/translate/translate.h"
#include "internal/platform/http/mux.h"
#include "internal/templer/templer.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/serve_once.h"

namespace tavelin::handleimage {
namespace {

using support::FakeFS;
using support::LogCapture;

std::string uidOf(std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return uid.ok() ? uid.value() : "";
}

// Holds the NUL byte and those above 0x7F too, so a body cut at a NUL or converted as text would
// differ. The counter is an int because a char could never reach 256.
std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

class ImageRoute : public ::testing::Test {
 protected:
  ImageRoute() : service_(images::New(fs_)) {
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /images/{uid}", Image(service_));
    handler_ = http::Serve(std::move(mux));
  }

  support::Response get(const std::string& uid) {
    http::Request request = support::NewRequest("GET", "/images/" + uid);
    return support::ServeOnce(handler_, request);
  }

  // Declared before service_: members are initialised in declaration order, and the constructor
  // builds the service from this share.
  FakeFS fs_;
  images::Service service_;
  http::Handler handler_;
};

TEST_F(ImageRoute, ServesTheExactBytesWithTheSharesContentType) {
  fs_.AddFile("/Garten/Blüte 1.jpg", "image/svg+xml; charset=utf-8", allBytes());
  fs_.AddFile("/Garten/empty.png", "image/png", "");
  LogCapture log;

  support::Response image = get(uidOf("/Garten/Blüte 1.jpg"));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, allBytes());
  std::vector<std::pair<std::string, std::string>> headers(image.header.begin(),
                                                           image.header.end());
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                         {"Content-Type", "image/svg+xml; charset=utf-8"}}));

  support::Response empty = get(uidOf("/Garten/empty.png"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header.Get("Content-Type"), "image/png");
  EXPECT_EQ(empty.body, "");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ImageRoute, EveryFailureIsAnEmpty500AndOneErrorLine) {
  fs_.AddFile("/P/notes.txt", "text/plain", "text");
  fs_.AddFile("/P/a.jpg", "image/jpeg", "a");
  // Only the Read fails; Stat still answers, so this file passes the type check and breaks at the
  // last step.
  fs_.Fail("Read /P/a.jpg", errors::New("share password=hunter2"));
  struct Case {
    std::string name;
    std::string uid;
    std::string err;  // how the line's err attribute begins
  };
  // The cases follow the service's steps: five identifiers give no usable path, then Stat finds
  // nothing, the type is wrong, and the Read fails. The parent segment case decodes well and is
  // refused for its path.
  const std::vector<Case> cases = {
      {"garbage", "not*base64", "err=\"could not get path: "},
      {"padding", uidOf("/P/a.jpg") + "=", "err=\"could not get path: "},
      {"three letters", "uid", "err=\"could not get path: "},
      {"overlong", std::string(200000, 'A'), "err=\"could not get path: "},
      {"parent segment", uidOf("/../etc/passwd"), "err=\"could not get path: "},
      {"missing file", uidOf("/P/missing.jpg"), "err=\"image file info could not be fetched\""},
      {"no image", uidOf("/P/notes.txt"), "err=\"not an image\""},
      {"unreadable", uidOf("/P/a.jpg"), "err=\"image file could not be fetched\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    support::Response answer = get(c.uid);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(answer.header.empty());
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ERROR error wile serving image " + c.err), std::string::npos)
        << lines[0].substr(0, 200);
    // The name before :: is looked up among namespaces and types only, so the local capture does
    // not hide the log namespace.
    EXPECT_NE(lines[0].find(" uid=" + log::QuoteIfNeeded(c.uid)), std::string::npos);
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
  }
  for (const auto& call : fs_.Calls()) EXPECT_EQ(call.find(".."), std::string::npos) << call;
}

TEST_F(ImageRoute, TheStoresBytesBecomeTheBodyWithoutACopy) {
  // At 1 MiB the text lies on the heap, where a move keeps its address; a short string kept inside
  // the object would change address even when moved.
  fs_.AddFile("/P/big.jpg", "image/jpeg", std::string(1 << 20, 'x'));
  http::Request request = support::NewRequest("GET", "/images/" + uidOf("/P/big.jpg"));
  http::ResponseWriter writer;
  support::ServeOnce(handler_, request, writer);
  ASSERT_EQ(writer.Status(), 200);
  EXPECT_EQ(writer.Body().size(), 1u << 20);
  EXPECT_EQ(writer.Body().data(), fs_.LastReadData());
}

// Files under hidden names, as drafts and dot folders hold them.
const std::vector<std::string> kHiddenPaths = {
    "/_entwurf/x.jpg", "/.geheim/x.jpg", "/reisen/_alt/tief/x.jpg", "/reisen/.x.jpg", "/_x.jpg",
};

// The fixture names no HiddenFiles choice, and the default serves them. A leading _ or . in a
// folder or in the file makes a path hidden: /reisen/_alt/tief/x.jpg is so by its middle folder.
TEST_F(ImageRoute, HiddenFilesAreServedWhereTheyAreNotRefused) {
  for (const std::string& path : kHiddenPaths) {
    SCOPED_TRACE(path);
    fs_.AddFile(path, "image/jpeg", "jpeg " + path);
    support::Response image = get(uidOf(path));
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, "jpeg " + path);
  }
}

// The route as the site's own pages have it: behind the language prefix, refusing hidden files.
class SiteImageRoute : public ::testing::Test {
 protected:
  SiteImageRoute() : service_(images::New(fs_, images::HiddenFiles::kRefused)) {
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /images/{uid}", Image(service_));
    // The language middleware sits outside the mux, whose pattern has no language: /de/images/...
    // has to lose its /de before the pattern can match.
    handler_ = templer::Middleware(translate_->Middleware(http::Serve(std::move(mux))));
  }

  support::Response get(std::string_view language, std::string_view path,
                        http::Headers header = {}) {
    LogCapture quiet_stdout(1);
    http::Request request = support::NewRequest(
        "GET", "/" + std::string(language) + "/images/" + uidOf(path), std::move(header));
    return support::ServeOnce(handler_, request);
  }

  FakeFS fs_;
  images::Service service_;
  std::shared_ptr<const translate::Service> translate_ = translate::New();
  http::Handler handler_;
};

TEST_F(SiteImageRoute, AHiddenFileIsTheNotFoundPageWithoutAskingTheShare) {
  for (const std::string& path : kHiddenPaths) fs_.AddFile(path, "image/jpeg", "jpeg");
  http::Headers htmx;
  htmx.Set("HX-Request", "true");
  struct Case {
    std::string language, text;
    http::Headers header;
    // True when the answer is a whole HTML document; a request marked HX-Request gets the page
    // without the html element around it.
    bool document;
  };
  const Case cases[] = {
      {"de", "Seite nicht gefunden", {}, true},
      {"en", "Page not found", {}, true},
      {"en", "Page not found", htmx, false},
  };
  LogCapture log;
  for (const Case& c : cases) {
    for (const std::string& path : kHiddenPaths) {
      SCOPED_TRACE(c.language + " " + path + (c.document ? "" : " htmx"));
      support::Response answer = get(c.language, path, c.header);
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.header.Get("Cache-Control"), "no-store");
      EXPECT_EQ(answer.header.Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(answer.body.find("<h1>" + c.text + "</h1>"), std::string::npos) << answer.body;
      EXPECT_EQ(answer.body.find("<html lang=\"" + c.language + "\">") != std::string::npos,
                c.document)
          << answer.body;
    }
  }
  // Filling the share is not among the recorded calls, so an empty list means the refusal came
  // from the path alone.
  EXPECT_TRUE(fs_.Calls().empty());
  EXPECT_TRUE(log.Matching(" ERROR ").empty());
}

TEST_F(SiteImageRoute, OtherFilesAreServedAndRefusedAsEver) {
  // A dot or underscore hides only at the start of a segment; here they stand inside the names.
  for (std::string path : {"/reisen/mein_bild.x.jpg", "/re.isen/a_b/c.d_.jpg"}) {
    SCOPED_TRACE(path);
    fs_.AddFile(path, "image/jpeg", "jpeg " + path);
    support::Response image = get("de", path);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, "jpeg " + path);
  }
  LogCapture log;
  support::Response missing = get("de", "/reisen/missing.jpg");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(log.Matching(" ERROR error wile serving image ").size(), 1u);
}

}  // namespace
}  // namespace tavelin::handleimage
