/*
 * Checks how the text of the settings becomes a Config: what a value parses to, which default
 * replaces an invalid one, which invalid values are listed in refused instead, and where passwords
 * are read from. All tests but the last go through a lookup over a map, so they need not touch the
 * process environment. The captured log is checked beside the result, because a value that is
 * turned down must be reported by name.
 */
#include "internal/server/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  // Captures the map by value, so the lookup stays usable after the caller's map is gone.
  return [values](const settings::Setting& setting) {
    auto it = values.find(setting.name);
    // The || binds tighter than the ?:, and its left side guards the right: it->second is not
    // touched when the name is missing.
    return it == values.end() || it->second.empty() ? std::string(setting.fallback) : it->second;
  };
}

// Each setting parsed once, with its default for what is missing and for what is invalid, and an
// ERROR line for the invalid ones only.
TEST(LoadConfig, ParsesEverySettingWithItsDefault) {
  constexpr std::string_view kShare = "https://cloud.tavelin.de/remote.php/dav/files/test/website";
  // The invalid list holds the tail of each expected ERROR line, in the order LoadConfig writes
  // them. That order is not the map's: LOG_LEVEL comes before ADMIN_ADDR in the case with both.
  struct Case {
    Values values;
    std::function<void(const Config&)> check;
    std::vector<std::string> invalid;
  };
  // Some rules show only in the data. A port may carry a plus sign or a leading zero, and "08081"
  // is decimal 8081. PAGE_CONTENT is case-sensitive, so "Markdown" is invalid and gives the sample
  // mode. SHUTDOWN_GRACE=0 is a valid way to ask for no grace and logs nothing.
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
         // 512 shifted by 20 bits is 512 MiB, or 536870912 bytes; the content limit below is 8 MiB
         // in the same way.
         EXPECT_EQ(c.buffer_budget, std::size_t{512} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{8} << 20);
         EXPECT_FALSE(c.admin);
         EXPECT_FALSE(c.shutdown_grace);
         EXPECT_FALSE(c.log_level);
         EXPECT_EQ(c.listen_host, "");
         EXPECT_EQ(c.site_origin, "https://www.tavelin.de");
         EXPECT_FALSE(c.access_log);
         EXPECT_TRUE(c.refused.empty());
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
         // A single space is a password like any other; nothing trims it.
         EXPECT_EQ(c.share.password, " ");
       },
       {}},
      {{{"PORT", "+9000"}}, [](const Config& c) { EXPECT_EQ(c.port, 9000); }, {}},
      {{{"PORT", "08081"}}, [](const Config& c) { EXPECT_EQ(c.port, 8081); }, {}},
      {{{"PAGE_CONTENT", "markdown"}},
       [&](const Config& c) {
         EXPECT_EQ(c.mode, SiteMode::kMarkdown);
         // Without a prefix of its own, markdown mode derives one from the share's URL and user.
         // An explicit VALKEY_KEY_PREFIX wins over it, as the next case shows.
         EXPECT_EQ(c.key_prefix, filesystem::ShareKeyPrefix(kShare, "test"));
       },
       {}},
      {{{"PAGE_CONTENT", "markdown"}, {"VALKEY_KEY_PREFIX", "site-a:"}},
       [](const Config& c) { EXPECT_EQ(c.key_prefix, "site-a:"); },
       {}},
      {{{"VALKEY_KEY_PREFIX", "site-a:"}, {"VALKEY_ADDR", "[::1]:7000"}, {"VALKEY_PASSWORD", "x"}},
       [](const Config& c) {
         // An explicit prefix is kept in sample mode too.
         EXPECT_EQ(c.key_prefix, "site-a:");
         EXPECT_EQ(c.cache.address, "[::1]:7000");
         EXPECT_EQ(c.cache.password, "x");
       },
       {}},
      {{{"PAGE_CONTENT", "Markdown"}},
       [](const Config& c) { EXPECT_EQ(c.mode, SiteMode::kSample); },
       {"name=PAGE_CONTENT value=Markdown using=sample"}},
      {{{"BUFFER_BUDGET", "1MiB"}, {"CONTENT_LIMIT", "16KiB"}},
       [](const Config& c) {
         EXPECT_EQ(c.buffer_budget, std::size_t{1} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{16} << 10);
       },
       {}},
      {{{"BUFFER_BUDGET", "0"}, {"CONTENT_LIMIT", "lots"}},
       [](const Config& c) {
         // Zero is as invalid for a size as a word is. Both settings fall back, and the log names
         // the default in its written form, such as 512MiB, not in bytes.
         EXPECT_EQ(c.buffer_budget, std::size_t{512} << 20);
         EXPECT_EQ(c.content_limit, std::size_t{8} << 20);
       },
       {"name=BUFFER_BUDGET value=0 using=512MiB", "name=CONTENT_LIMIT value=lots using=8MiB"}},
      {{{"ADMIN_ADDR", "[::1]:9090"}, {"SHUTDOWN_GRACE", "1m30s"}, {"LOG_LEVEL", "WARN"}},
       [](const Config& c) {
         // A failed ASSERT leaves only this lambda, which is enough to keep the lines below from
         // reading an empty optional. The loop still goes on to its log checks.
         ASSERT_TRUE(c.admin);
         EXPECT_EQ(c.admin->text, "[::1]:9090");
         // The host loses the brackets of the IPv6 form, while text keeps the value as written.
         EXPECT_EQ(c.admin->addr.host, "::1");
         EXPECT_EQ(c.admin->addr.port, 9090);
         // 1m30s adds up to 60 + 30 = 90 seconds.
         EXPECT_EQ(c.shutdown_grace, std::chrono::seconds(90));
         // Unlike PAGE_CONTENT, the level is accepted in capitals.
         EXPECT_EQ(c.log_level, log::Level::kWarn);
       },
       {}},
      {{{"SHUTDOWN_GRACE", "0"}}, [](const Config& c) { EXPECT_FALSE(c.shutdown_grace); }, {}},
      {{{"SHARE_POLL", "soon"}, {"STALE_LIMIT", "soon"}},
       [](const Config& c) { EXPECT_FALSE(c.share_poll); },
       {}},
      {{{"PAGE_CONTENT", "markdown"}},
       [](const Config& c) {
         // The poll and stale defaults belong to markdown mode: 10 seconds, and 168 hours, which
         // is seven days. In the sample-mode case above, "soon" for both settings is not even
         // reported, and there is no poll.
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
         // Zero means different things to the two settings: SHARE_POLL=0 turns polling off without
         // an ERROR line, as an earlier case shows, but STALE_LIMIT=0 is invalid and gives the
         // default.
         EXPECT_EQ(c.share_poll, std::chrono::seconds(10));
         EXPECT_EQ(c.stale_limit, std::chrono::hours(168));
       },
       {"name=SHARE_POLL value=often using=10s", "name=STALE_LIMIT value=0 using=168h"}},
      {{{"ADMIN_ADDR", "9090"}, {"SHUTDOWN_GRACE", "soon"}, {"LOG_LEVEL", "loud"}},
       [](const Config& c) {
         // These three are optional, so an invalid value leaves them unset and the program can
         // still start. A bare port is not enough for ADMIN_ADDR.
         EXPECT_FALSE(c.admin);
         EXPECT_FALSE(c.shutdown_grace);
         EXPECT_FALSE(c.log_level);
       },
       {"name=LOG_LEVEL value=loud using=default", "name=SHUTDOWN_GRACE value=soon using=none",
        "name=ADMIN_ADDR value=9090 using=none"}},
      {{{"LISTEN_ADDR", "127.0.0.1"}, {"TAVELIN_SITE_ORIGIN", "http://example.org:8080/"}},
       [](const Config& c) {
         EXPECT_EQ(c.listen_host, "127.0.0.1");
         // The final slash is dropped, so the origin ends with its port.
         EXPECT_EQ(c.site_origin, "http://example.org:8080");
       },
       {}},
      {{{"LISTEN_ADDR", "[::1]"}, {"TAVELIN_SITE_ORIGIN", "https://[2001:db8::1]:8443"}},
       [](const Config& c) {
         // The listen host is stored without brackets, but the origin keeps them, since a URL
         // needs them around an IPv6 address.
         EXPECT_EQ(c.listen_host, "::1");
         EXPECT_EQ(c.site_origin, "https://[2001:db8::1]:8443");
       },
       {}},
      {{{"ACCESS_LOG", "combined"}, {"TRUSTED_PROXIES", "10.0.0.0/8, ::1"}},
       [](const Config& c) {
         ASSERT_TRUE(c.access_log);
         EXPECT_EQ(c.access_log->format, accesslog::Format::kCombined);
         // The list is split at the comma, the space after it does no harm, and a single address
         // counts as an entry beside a network.
         EXPECT_EQ(c.access_log->trusted.size(), 2u);
       },
       {}},
      {{{"ACCESS_LOG", "apache"}},
       [](const Config& c) { EXPECT_FALSE(c.access_log); },
       {"name=ACCESS_LOG value=apache using=none"}},
      {{{"ACCESS_LOG", "json"}, {"TRUSTED_PROXIES", "10.0.0.0/33"}},
       [](const Config& c) {
         ASSERT_TRUE(c.access_log);
         // An IPv4 prefix has at most 32 bits, so /33 is invalid. That empties the list of proxies
         // but leaves the access log on.
         EXPECT_TRUE(c.access_log->trusted.empty());
       },
       {"name=TRUSTED_PROXIES value=10.0.0.0/33 using=none"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.values) trace += std::string(name) + "=" + value + " ";
    SCOPED_TRACE(trace);
    // A new capture for each case, made before LoadConfig runs, so lines of earlier cases are not
    // counted again.
    support::LogCapture log;
    Config config = LoadConfig(lookupIn(c.values));
    c.check(config);
    std::vector<std::string> lines = log.Matching(" ERROR invalid setting ");
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.invalid.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The start of the line is left open, but the end must match exactly, so nothing may follow
      // the expected fields.
      EXPECT_TRUE(lines[i].ends_with(" ERROR invalid setting " + c.invalid[i])) << lines[i];
    }
    // An invalid value that has a default must not also refuse the start.
    EXPECT_TRUE(config.refused.empty());
  }
}

// Values nothing can stand in for: their line names them, and the start is refused.
TEST(LoadConfig, RefusesWhatHasNoStandIn) {
  struct Case {
    Values values;
    std::string line;
  };
  // Ports must lie between 1 and 65535, without a leading space. LISTEN_ADDR takes an IP address
  // alone, neither a host name nor a port. An origin is http or https with a host and perhaps a
  // port: a path, a query, a user or port 0 is refused. Values with a space or an equals sign are
  // quoted in the log line.
  const Case cases[] = {
      {{{"PORT", "abc"}}, "name=PORT value=abc"},
      {{{"PORT", "0"}}, "name=PORT value=0"},
      {{{"PORT", "-1"}}, "name=PORT value=-1"},
      {{{"PORT", "70000"}}, "name=PORT value=70000"},
      {{{"PORT", " 8081"}}, "name=PORT value=\" 8081\""},
      {{{"LISTEN_ADDR", "localhost"}}, "name=LISTEN_ADDR value=localhost"},
      {{{"LISTEN_ADDR", "127.0.0.1:80"}}, "name=LISTEN_ADDR value=127.0.0.1:80"},
      {{{"TAVELIN_SITE_ORIGIN", "ftp://example.org"}},
       "name=TAVELIN_SITE_ORIGIN value=ftp://example.org"},
      {{{"TAVELIN_SITE_ORIGIN", "https://example.org/blog"}},
       "name=TAVELIN_SITE_ORIGIN value=https://example.org/blog"},
      {{{"TAVELIN_SITE_ORIGIN", "https://example.org?x=1"}},
       "name=TAVELIN_SITE_ORIGIN value=\"https://example.org?x=1\""},
      {{{"TAVELIN_SITE_ORIGIN", "https://me@example.org"}},
       "name=TAVELIN_SITE_ORIGIN value=https://me@example.org"},
      {{{"TAVELIN_SITE_ORIGIN", "https://example.org:0"}},
       "name=TAVELIN_SITE_ORIGIN value=https://example.org:0"},
      {{{"TEST_PW_FILE", "/nonexistent/pw"}},
       "name=TEST_PW_FILE value=/nonexistent/pw err=\"no such file or directory\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    support::LogCapture log;
    Config config = LoadConfig(lookupIn(c.values));
    ASSERT_EQ(config.refused.size(), 1u);
    // Each case sets exactly one value, so the map's first key is the name that must be refused.
    EXPECT_EQ(config.refused[0], c.values.begin()->first);
    std::vector<std::string> lines = log.Matching(" ERROR invalid setting ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR invalid setting " + c.line)) << lines[0];
  }
}

// A folder of its own with the files a test writes, removed afterwards.
class SecretFiles : public testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
    // the X characters.
    char name[] = "/tmp/tavelin-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the line endings as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

// Each password from its file (without one final line feed), from systemd's credentials folder,
// or from the plain variable, in that order; never logged.
TEST_F(SecretFiles, PasswordsComeFromFilesFirst) {
  std::string share_file = Write("share", "from-file\n");
  // The carriage return before the line feed is expected to go too.
  std::string cache_file = Write("cache", "cache-file\r\n");
  std::string folder = dir_ + "/credentials";
  std::filesystem::create_directory(folder);
  // A credential's file is named after its setting in lower case. This one ends in two line feeds
  // and only one is removed, so the expected password still ends in the other.
  Write("credentials/test_pw", "from-credential\n\n");
  Write("credentials/valkey_password", "cache-credential");
  struct Case {
    std::string name;
    Values values;
    std::string share, cache;
  };
  // Each password is looked up by itself: in "files win over credentials" the share's comes from
  // its file and the cache's from the folder. A credentials folder that does not exist is no
  // error, and the plain variable is used.
  const Case cases[] = {
      {"plain", {{"TEST_PW", "plain"}, {"VALKEY_PASSWORD", "vplain"}}, "plain", "vplain"},
      {"files win over plain",
       {{"TEST_PW", "plain"},
        {"TEST_PW_FILE", share_file},
        {"VALKEY_PASSWORD", "vplain"},
        {"VALKEY_PASSWORD_FILE", cache_file}},
       "from-file",
       "cache-file"},
      {"credentials win over plain",
       {{"TEST_PW", "plain"}, {"VALKEY_PASSWORD", "vplain"}, {"CREDENTIALS_DIRECTORY", folder}},
       "from-credential\n",
       "cache-credential"},
      {"files win over credentials",
       {{"TEST_PW_FILE", share_file}, {"CREDENTIALS_DIRECTORY", folder}},
       "from-file",
       "cache-credential"},
      {"a folder without the credential",
       {{"TEST_PW", "plain"}, {"CREDENTIALS_DIRECTORY", dir_ + "/missing"}},
       "plain",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::LogCapture log;
    Config config = LoadConfig(lookupIn(c.values));
    EXPECT_TRUE(config.refused.empty());
    EXPECT_EQ(config.share.password, c.share);
    EXPECT_EQ(config.cache.password, c.cache);
    // The share's passwords in the files begin with "from-", so a log line with that text would
    // give one away.
    EXPECT_TRUE(log.Matching("from-").empty());
  }
}

TEST_F(SecretFiles, AnUnreadableOrHugeFileIsRefused) {
  std::filesystem::create_directory(dir_ + "/folder");
  // 64 * 1024 + 1 is 65537 bytes, one more than the limit allows.
  std::string huge = Write("huge", std::string(64 * 1024 + 1, 'x'));
  std::string credentials = dir_ + "/credentials";
  std::filesystem::create_directory(credentials);
  // A folder stands where the credential's file should be. It exists but cannot be read as a file,
  // which is refused, whereas a missing credential falls through to the plain variable.
  std::filesystem::create_directory(credentials + "/valkey_password");
  struct Case {
    Values values;
    std::string line;
  };
  // For a credential the line names CREDENTIALS_DIRECTORY, the setting that led there, but its
  // value is the full path of the entry that failed.
  const Case cases[] = {
      {{{"TEST_PW_FILE", huge}}, "name=TEST_PW_FILE value=" + huge + " err=\"larger than 64 KiB\""},
      {{{"VALKEY_PASSWORD_FILE", dir_ + "/folder"}},
       "name=VALKEY_PASSWORD_FILE value=" + dir_ + "/folder err=\"read failed\""},
      {{{"CREDENTIALS_DIRECTORY", credentials}},
       "name=CREDENTIALS_DIRECTORY value=" + credentials + "/valkey_password err=\"read failed\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    support::LogCapture log;
    Config config = LoadConfig(lookupIn(c.values));
    EXPECT_EQ(config.refused.size(), 1u);
    std::vector<std::string> lines = log.Matching(" ERROR invalid setting ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR invalid setting " + c.line)) << lines[0];
  }
}

// The real environment is read the same way: unset and empty are the default.
TEST(LoadConfig, ReadsTheEnvironment) {
  // Set but empty, to show that the real environment treats this like unset.
  setenv("WEBDAV_USER", "", 1);
  setenv("TEST_PW", "secret", 1);
  Config config = LoadConfig();
  EXPECT_EQ(config.share.user, "test");
  EXPECT_EQ(config.share.password, "secret");
  // The environment belongs to the whole process, so both variables are removed again for the
  // tests that run later.
  unsetenv("WEBDAV_USER");
  unsetenv("TEST_PW");
}

}  // namespace
}  // namespace tavelin::server
