/*
 * Checks the site end to end against the WebDAV share that fixtures::ShareFromEnv describes.
 * ShareSite starts one server for its tests, which only read from it and compare the answers with
 * the share's files or with a second request made in another way. The tests outside that class
 * start a server for each setup, because they change how it reaches the share. Image addresses
 * come from images::UIDFromPath, so the tests and the binary have to agree on that encoding.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/codings.h"
#include "tests/support/files.h"

namespace tavelin::e2e {
namespace {

// The expected bytes, read from the share's folder and not through the server. path is appended as
// it is, so it brings its own leading slash.
std::string ShareFile(const fixtures::Share& share, std::string_view path) {
  return support::ReadFile(share.tree + std::string(path));
}

// UIDFromPath has to accept path, even one the server will refuse, so that a refusal seen in a
// test is the server's own.
std::string ImageTarget(std::string_view language, std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return "/" + std::string(language) + "/images/" + uid.value();
}

// The site served from the Apache share, started once for the suite.
class ShareSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    share_ = fixtures::ShareFromEnv();
    if (!share_) return;
    server_ = StartServer({{"WEBDAV_URL", share_->url},
                           {"WEBDAV_USER", share_->user},
                           {"TEST_PW", share_->password}});
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use share_ and
    // server_ without checking them.
    ASSERT_TRUE(share_) << "no share";
    ASSERT_TRUE(server_) << "the server did not start";
  }

  static std::optional<Response> Get(std::string_view target, std::string_view headers = "") {
    return Exchange(server_->port, RequestText("GET", target, headers));
  }

  static inline std::optional<fixtures::Share> share_;
  static inline std::optional<RunningServer> server_;
};

TEST_F(ShareSite, ImagesAreTheSharesBytesWithItsType) {
  struct Case {
    std::string_view path, type;
  };
  // The last path has spaces and a letter outside ASCII, which the id has to carry unchanged.
  for (const Case& c :
       {Case{"/about/cover.png", "image/png"}, Case{"/reisen/cover.gif", "image/gif"},
        Case{"/reisen/img/Blick über den Rhein.png", "image/png"}}) {
    SCOPED_TRACE(c.path);
    auto response = Get(ImageTarget("de", c.path));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), c.type);
    EXPECT_TRUE(response->body == ShareFile(*share_, c.path)) << "bytes differ";
  }
}

TEST_F(ShareSite, WhatIsNoImageIsRefusedWithAnEmptyBody) {
  for (std::string target :
       {ImageTarget("de", "/notes.txt"), ImageTarget("en", "/../x.png"),
        std::string("/de/images/garbage!"), ImageTarget("de", "/missing.png")}) {
    SCOPED_TRACE(target);
    auto response = Get(target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");
  }
}

TEST_F(ShareSite, HomeListsThePagesOfTheShare) {
  auto full = Get("/en/");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(full->Header("Cache-Control"), "public, max-age=45");
  const std::string& html = full->body;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos) << html;
  EXPECT_NE(html.find("About me"), std::string::npos) << html;
  EXPECT_NE(html.find("Fish &amp; Chips &lt;3"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"/Grüße aus Köln\""), std::string::npos) << html;
  EXPECT_EQ(html.find("_hidden"), std::string::npos) << html;
  EXPECT_EQ(html.find("notes.txt"), std::string::npos) << html;
  auto cover = images::UIDFromPath("/about/cover.png");
  EXPECT_NE(html.find("/images/" + cover.value()), std::string::npos) << html;

  auto boosted = Get("/en/", "HX-Request: true\r\n");
  ASSERT_TRUE(boosted);
  EXPECT_EQ(boosted->status, 200);
  // A request with HX-Request gets the content without the page around it; the searched text
  // leaves the tag open, so attributes cannot hide it.
  EXPECT_EQ(boosted->body.find("<html"), std::string::npos) << boosted->body;
  EXPECT_NE(boosted->body.find("About me"), std::string::npos) << boosted->body;
}

TEST_F(ShareSite, PagesOver1KiBAreGzippedForClientsThatAcceptIt) {
  struct Case {
    std::string_view target, headers;
    bool gzipped;
  };
  const Case cases[] = {
      {"/en/", "Accept-Encoding: gzip, deflate, br\r\n", true},
      {"/de/about", "Accept-Encoding: gzip\r\nHX-Request: true\r\n", true},
      {"/en/", "Accept-Encoding: br\r\n", false},
      {"/en/", "Accept-Encoding: gzip\r\nRange: bytes=0-10\r\n", false},
      // The language redirect is a page of a few bytes.
      {"/about", "Accept-Encoding: gzip\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.headers));
    auto response = Get(c.target, c.headers);
    // Drops the first header line, so Accept-Encoding has to come first in each case. In
    // "Accept-Encoding: gzip\r\nHX-Request: true\r\n" the break is at 21, and the rest from 23 on,
    // "HX-Request: true\r\n", is kept.
    std::string plain_headers(c.headers.substr(c.headers.find("\r\n") + 2));
    auto plain = Get(c.target, plain_headers);
    ASSERT_TRUE(response && plain);
    EXPECT_EQ(response->status, plain->status);
    EXPECT_EQ(response->Header("Content-Type"), plain->Header("Content-Type"));
    // The same Vary with and without gzip lets a cache keep the two forms apart, whichever it
    // stores first.
    EXPECT_EQ(response->Header("Vary"), plain->Header("Vary"));
    if (c.gzipped) {
      EXPECT_EQ(response->Header("Content-Encoding"), "gzip");
      EXPECT_GT(plain->body.size(), 1024u);
      EXPECT_TRUE(support::Gunzip(response->body) == plain->body) << "decoded body differs";
    } else {
      EXPECT_EQ(response->Header("Content-Encoding"), std::nullopt);
      EXPECT_EQ(response->body, plain->body);
    }
  }
  auto got = Get("/en/", "Accept-Encoding: gzip\r\n");
  auto head = Exchange(server_->port, RequestText("HEAD", "/en/", "Accept-Encoding: gzip\r\n"),
                       /*head=*/true);
  ASSERT_TRUE(got && head);
  EXPECT_EQ(head->Header("Content-Encoding"), "gzip");
  // HEAD brings no body, yet announces the length of the gzipped body a GET would bring.
  EXPECT_EQ(head->Header("Content-Length"), got->Header("Content-Length"));
}

TEST_F(ShareSite, ContentPagesOfExistingFoldersAndOnlyThose) {
  struct Case {
    std::string_view target;
    int status;
  };
  // The escaped target is UTF-8: %C3%BC is ü, %C3%9F is ß and %C3%B6 is ö, so it names the folder
  // Grüße aus Köln.
  const Case cases[] = {
      {"/de/about", 200},   {"/de/about/", 200},
      {"/en/reisen", 200},  {"/de/Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln", 200},
      {"/de/missing", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = Get(c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(response->body, "");
    }
  }
}

// A share that refuses the password, or that is not there: the start-up says so, the static
// files are served and what needs the share is refused.
TEST(BrokenShare, StartsAndServesStaticFilesOnly) {
  auto share = fixtures::ShareFromEnv();
  ASSERT_TRUE(share);
  const std::vector<EnvChange> setups[] = {
      {{"WEBDAV_URL", share->url}, {"WEBDAV_USER", share->user}, {"TEST_PW", "wrong"}},
      {{"WEBDAV_URL", std::string(kNoShare)}},
  };
  for (const auto& env : setups) {
    SCOPED_TRACE(env.front().second.value_or(""));
    auto server = StartServer(env);
    ASSERT_TRUE(server);
    // Looks without waiting: StartServer returns only after the announcement, and the share's
    // error has to be in the log by then.
    EXPECT_TRUE(server->process->FindLine(
        LogLine("ERROR could not connect webdavClient err=", ".+"), 0, 0ms));
    auto robots = Exchange(server->port, RequestText("GET", "/robots.txt"));
    ASSERT_TRUE(robots);
    EXPECT_EQ(robots->status, 200);
    for (std::string target : {ImageTarget("de", "/about/cover.png"), std::string("/de/")}) {
      auto refused = Exchange(server->port, RequestText("GET", target));
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 500) << target;
      EXPECT_EQ(refused->body, "");
    }
  }
}

// The share's password from a file, or from systemd's credentials folder, over a wrong TEST_PW.
TEST(PasswordFile, ReachesTheShare) {
  auto share = fixtures::ShareFromEnv();
  ASSERT_TRUE(share);
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char name[] = "/tmp/tavelin-password-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string dir = name;
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // server starts. The line break after the password must not count as part of it.
  std::ofstream(dir + "/test_pw") << share->password << "\n";
  // The first setup names the file; the second names only its folder, where the server has to find
  // test_pw by itself.
  const std::vector<EnvChange> setups[] = {
      {{"TEST_PW_FILE", dir + "/test_pw"}},
      {{"CREDENTIALS_DIRECTORY", dir}},
  };
  for (std::vector<EnvChange> env : setups) {
    SCOPED_TRACE(env.front().first);
    env.insert(env.end(),
               {{"WEBDAV_URL", share->url}, {"WEBDAV_USER", share->user}, {"TEST_PW", "wrong"}});
    auto server = StartServer(env);
    ASSERT_TRUE(server);
    // A failed connection would be logged by the time StartServer returns, as BrokenShare checks,
    // so its absence now is enough.
    EXPECT_FALSE(server->process->FindLine(
        LogLine("ERROR could not connect webdavClient err=", ".+"), 0, 0ms));
    auto image = Exchange(server->port, RequestText("GET", ImageTarget("de", "/about/cover.png")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavelin::e2e
