#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/pictures/samples.h"

namespace tavelin::e2e {
namespace {

// The script ends itself after 25 s; this leaves it time to close the browser.
constexpr auto kScriptTimeout = 30s;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs a browser script with args to its end and expects it to succeed.
void ExpectScriptPasses(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"node"};
  command.insert(command.end(), args.begin(), args.end());
  auto script = Process::Start("/usr/bin/env", command, {});
  ASSERT_TRUE(script);
  std::optional<int> status = script->WaitExit(kScriptTimeout);
  if (!status) {
    ADD_FAILURE() << "the browser script did not end in time";
    // SIGTERM lets Playwright close the browser before the process goes.
    script->Signal(SIGTERM);
    status = script->WaitExit(5s);
  }
  EXPECT_EQ(status, 0) << Joined(script->Lines());
}

// Headless Chromium on the German home page served from the Apache share: tiles with their
// covers, then a tile link followed by htmx, which replaces main and keeps the header.
TEST(Browser, TileLinkSwapsOnlyMain) {
  auto share = fixtures::ShareFromEnv();
  ASSERT_TRUE(share) << "no share";
  auto server = StartServer(
      {{"WEBDAV_URL", share->url}, {"WEBDAV_USER", share->user}, {"TEST_PW", share->password}});
  ASSERT_TRUE(server) << "the server did not start";

  ExpectScriptPasses({TAVELIN_BROWSER_SCRIPT, std::to_string(server->port), TAVELIN_SCREENSHOT});
}

// The share's own pages: a tile leads to its article with its inline image and title, and the
// article's "EN" link to the same article in English.
TEST(Browser, MarkdownArticleFromATileAndInEnglish) {
  auto share = fixtures::ShareFromEnv();
  ASSERT_TRUE(share) << "no share";
  auto server = StartServer({{"WEBDAV_URL", share->url},
                             {"WEBDAV_USER", share->user},
                             {"TEST_PW", share->password},
                             {"PAGE_CONTENT", "markdown"}});
  ASSERT_TRUE(server) << "the server did not start";

  ExpectScriptPasses({TAVELIN_MARKDOWN_SCRIPT, std::to_string(server->port)});
}

// Three pages whose covers are photos of 2400x1800, seen on a phone: only narrow variants come.
TEST(Browser, APhoneLoadsOnlyNarrowPictures) {
  std::filesystem::path tree = std::filesystem::temp_directory_path() /
                               ("tavelin-browser-pictures-" + std::to_string(getpid()));
  for (std::string_view name : {"see", "berge", "stadt"}) {
    std::filesystem::create_directories(tree / name);
    std::ofstream(tree / name / "index.md") << "# " << name << "\n\nText.\n";
    std::ofstream(tree / name / "cover.jpg", std::ios::binary)
        << pictures::samples::PhonePhoto(2400, 1800);
  }
  auto share = fixtures::OwnShare::Start(tree.string());
  std::filesystem::remove_all(tree);
  ASSERT_TRUE(share) << "the share did not start";
  auto server = StartServer({{"WEBDAV_URL", share->share().url},
                             {"WEBDAV_USER", share->share().user},
                             {"TEST_PW", share->share().password},
                             {"PAGE_CONTENT", "markdown"}});
  ASSERT_TRUE(server) << "the server did not start";

  ExpectScriptPasses({TAVELIN_PICTURES_SCRIPT, std::to_string(server->port)});
}

}  // namespace
}  // namespace tavelin::e2e
