#include "internal/server/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/filesystem/cached_client.h"
#include "tests/support/log_capture.h"

namespace tavelin::server {
namespace {

using Values = std::map<std::string_view, std::string>;

// The settings as the environment would give them: a missing or empty value is the fallback.
Lookup lookupIn(const Values& values) {
  return [values](const settings::Setting& setting) {
    auto it = values.find(setting.name);
    return it == values.end() || it->second.empty() ? std::string(setting.fallback) : it->second;
  };
}

// Each setting parsed once, with its default for what is missing and for what is invalid, and an
// ERROR line for the invalid ones only.
TEST(LoadConfig, ParsesEverySettingWithItsDefault) {
  constexpr std::string_view kShare = "https://cloud.tavelin.de/remote.php/dav/files/test/website";
  struct Case {
    Values values;
    std::function<void(const Config&)> check;
    std::vector<std::string> invalid;
  };
  const Case cases[] = {
      {{},
       [&](const Config& c) {
         EXPECT_EQ(c.port, 8080);
         EXPECT_EQ(c.mode, SiteMode::kSample);
         EXPECT_EQ(c.share.base_url, kShare);
         EXPECT_EQ(c.share.user, "test");
         EXPECT_EQ(c.share.password, "");
         EXPECT_EQ(c.cache.address, "127.0.0.1:6379");
         EXPECT_EQ(c.cache.password, "");
         EXPECT_EQ(c.key_prefix, "");
         EXPECT_EQ(c.buffer_budget, std::size_t{512} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{8} << 20);
         EXPECT_FALSE(c.admin);
         EXPECT_FALSE(c.shutdown_grace);
         EXPECT_FALSE(c.log_level);
       },
       {}},
      {{{"WEBDAV_URL", "http://127.0.0.1:8081/dav"}, {"WEBDAV_USER", "me"}, {"TEST_PW", "pw"}},
       [](const Config& c) {
         EXPECT_EQ(c.share.base_url, "http://127.0.0.1:8081/dav");
         EXPECT_EQ(c.share.user, "me");
         EXPECT_EQ(c.share.password, "pw");
       },
       {}},
      {{{"WEBDAV_USER", "me"}, {"TEST_PW", " "}},
       [&](const Config& c) {
         EXPECT_EQ(c.share.base_url, kShare);
         EXPECT_EQ(c.share.user, "me");
         EXPECT_EQ(c.share.password, " ");
       },
       {}},
      {{{"PORT", "+9000"}}, [](const Config& c) { EXPECT_EQ(c.port, 9000); }, {}},
      {{{"PORT", "abc"}}, [](const Config& c) { EXPECT_EQ(c.port, 8080); }, {}},
      {{{"PORT", "0"}}, [](const Config& c) { EXPECT_EQ(c.port, 8080); }, {}},
      {{{"PAGE_CONTENT", "markdown"}},
       [&](const Config& c) {
         EXPECT_EQ(c.mode, SiteMode::kMarkdown);
         EXPECT_EQ(c.key_prefix, filesystem::ShareKeyPrefix(kShare, "test"));
       },
       {}},
      {{{"PAGE_CONTENT", "markdown"}, {"VALKEY_KEY_PREFIX", "site-a:"}},
       [](const Config& c) { EXPECT_EQ(c.key_prefix, "site-a:"); },
       {}},
      {{{"VALKEY_KEY_PREFIX", "site-a:"}, {"VALKEY_ADDR", "[::1]:7000"}, {"VALKEY_PASSWORD", "x"}},
       [](const Config& c) {
         EXPECT_EQ(c.key_prefix, "site-a:");
         EXPECT_EQ(c.cache.address, "[::1]:7000");
         EXPECT_EQ(c.cache.password, "x");
       },
       {}},
      {{{"PAGE_CONTENT", "Markdown"}},
       [](const Config& c) { EXPECT_EQ(c.mode, SiteMode::kSample); },
       {"name=PAGE_CONTENT value=Markdown"}},
      {{{"BUFFER_BUDGET", "1MiB"}, {"CONTENT_LIMIT", "16KiB"}},
       [](const Config& c) {
         EXPECT_EQ(c.buffer_budget, std::size_t{1} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{16} << 10);
       },
       {}},
      {{{"BUFFER_BUDGET", "0"}, {"CONTENT_LIMIT", "lots"}},
       [](const Config& c) {
         EXPECT_EQ(c.buffer_budget, std::size_t{512} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{8} << 20);
       },
       {"name=BUFFER_BUDGET value=0", "name=CONTENT_LIMIT value=lots"}},
      {{{"ADMIN_ADDR", "[::1]:9090"}, {"SHUTDOWN_GRACE", "1m30s"}, {"LOG_LEVEL", "WARN"}},
       [](const Config& c) {
         ASSERT_TRUE(c.admin);
         EXPECT_EQ(c.admin->text, "[::1]:9090");
         EXPECT_EQ(c.admin->addr.host, "::1");
         EXPECT_EQ(c.admin->addr.port, 9090);
         EXPECT_EQ(c.shutdown_grace, std::chrono::seconds(90));
         EXPECT_EQ(c.log_level, log::Level::kWarn);
       },
       {}},
      {{{"SHUTDOWN_GRACE", "0"}}, [](const Config& c) { EXPECT_FALSE(c.shutdown_grace); }, {}},
      {{{"SHARE_POLL", "soon"}, {"STALE_LIMIT", "soon"}},
       [](const Config& c) { EXPECT_FALSE(c.share_poll); },
       {}},
      {{{"PAGE_CONTENT", "markdown"}},
       [](const Config& c) {
         EXPECT_EQ(c.share_poll, std::chrono::seconds(10));
         EXPECT_EQ(c.stale_limit, std::chrono::hours(168));
       },
       {}},
      {{{"PAGE_CONTENT", "markdown"}, {"SHARE_POLL", "0"}},
       [](const Config& c) { EXPECT_FALSE(c.share_poll); },
       {}},
      {{{"PAGE_CONTENT", "markdown"}, {"SHARE_POLL", "500ms"}, {"STALE_LIMIT", "1h"}},
       [](const Config& c) {
         EXPECT_EQ(c.share_poll, std::chrono::milliseconds(500));
         EXPECT_EQ(c.stale_limit, std::chrono::hours(1));
       },
       {}},
      {{{"PAGE_CONTENT", "markdown"}, {"SHARE_POLL", "often"}, {"STALE_LIMIT", "0"}},
       [](const Config& c) {
         EXPECT_EQ(c.share_poll, std::chrono::seconds(10));
         EXPECT_EQ(c.stale_limit, std::chrono::hours(168));
       },
       {"name=SHARE_POLL value=often", "name=STALE_LIMIT value=0"}},
      {{{"ADMIN_ADDR", "9090"}, {"SHUTDOWN_GRACE", "soon"}, {"LOG_LEVEL", "loud"}},
       [](const Config& c) {
         EXPECT_FALSE(c.admin);
         EXPECT_FALSE(c.shutdown_grace);
         EXPECT_FALSE(c.log_level);
       },
       {"name=LOG_LEVEL value=loud", "name=SHUTDOWN_GRACE value=soon",
        "name=ADMIN_ADDR value=9090"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.values) trace += std::string(name) + "=" + value + " ";
    SCOPED_TRACE(trace);
    support::LogCapture log;
    Config config = LoadConfig(lookupIn(c.values));
    c.check(config);
    std::vector<std::string> lines = log.Matching(" ERROR invalid setting ");
    ASSERT_EQ(lines.size(), c.invalid.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].ends_with(" ERROR invalid setting " + c.invalid[i])) << lines[i];
    }
  }
}

// The real environment is read the same way: unset and empty are the default.
TEST(LoadConfig, ReadsTheEnvironment) {
  setenv("WEBDAV_USER", "", 1);
  setenv("TEST_PW", "secret", 1);
  Config config = LoadConfig();
  EXPECT_EQ(config.share.user, "test");
  EXPECT_EQ(config.share.password, "secret");
  unsetenv("WEBDAV_USER");
  unsetenv("TEST_PW");
}

}  // namespace
}  // namespace tavelin::server
