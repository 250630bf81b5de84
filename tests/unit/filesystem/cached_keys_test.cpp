// The keys the cache forms, against an in-memory Valkey that records every command.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "internal/filesystem/cached_client.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/valkey/client.h"
#include "tests/support/fake_fs.h"

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;
using coro::RunToEnd;

class RecordingValkey final : public ValkeyClient {
 public:
  boost::asio::awaitable<Result<std::string>> Get(std::string key) override {
    commands.push_back("GET " + key);
    auto it = values.find(key);
    if (it == values.end()) co_return errors::New("nil");
    co_return it->second;
  }
  boost::asio::awaitable<Result<std::string>> GetRange(std::string key, std::int64_t start,
                                                       std::int64_t end) override {
    commands.push_back("GETRANGE " + key + " " + std::to_string(start) + " " + std::to_string(end));
    auto it = values.find(key);
    if (it == values.end()) co_return std::string();
    const std::string& value = it->second;
    auto stop = std::min<std::int64_t>(end, static_cast<std::int64_t>(value.size()) - 1);
    if (stop < start) co_return std::string();
    co_return value.substr(start, stop - start + 1);
  }
  boost::asio::awaitable<Error> Set(std::string key, std::string value,
                                    std::chrono::seconds) override {
    commands.push_back("SET " + key);
    if (set_error) co_return set_error;
    values[key] = std::move(value);
    co_return Error();
  }
  boost::asio::awaitable<Result<bool>> Expire(std::string key, std::chrono::milliseconds) override {
    commands.push_back("PEXPIRE " + key);
    co_return values.contains(key);
  }
  boost::asio::awaitable<Error> Del(std::vector<std::string> keys) override {
    for (const std::string& key : keys) {
      commands.push_back("DEL " + key);
      values.erase(key);
    }
    co_return Error();
  }

  std::map<std::string, std::string> values;
  std::vector<std::string> commands;
  // What every SET answers, keeping nothing, when set.
  Error set_error;
};

void addPage(support::FakeFS& share, const std::string& text) {
  share.AddDir("/Page/");
  share.AddFile("/Page/index.md", "text/markdown", text);
}

TEST(CachedClientKeys, EveryKeyIsThePrefixThenTheKeyWithoutOne) {
  for (std::string prefix : {"", "site-a:", "tavelin:9ca14c7239cad1f9:"}) {
    SCOPED_TRACE("prefix \"" + prefix + "\"");
    support::FakeFS share;
    addPage(share, "# Title");
    auto valkey = std::make_shared<RecordingValkey>();
    CachedClient cache(share, valkey, 300s, prefix);
    ASSERT_TRUE(RunToEnd(cache.ReadDir("/Page/")).ok());
    ASSERT_TRUE(RunToEnd(cache.Read("/Page/index.md")).ok());
    ASSERT_TRUE(RunToEnd(cache.Stat("/Page/index.md")).ok());
    ASSERT_TRUE(RunToEnd(cache.ReadStart("/Page/index.md", 4)).ok());
    RunToEnd([&]() -> boost::asio::awaitable<bool> {
      co_await cache.Invalidate("/Page/");
      co_return true;
    }());
    const std::vector<std::string> want = {
        "GET " + prefix + "webdav:readdir:/Page/",
        "SET " + prefix + "webdav:readdir:/Page/",
        "GET " + prefix + "webdav:read:/Page/index.md",
        "SET " + prefix + "webdav:read:/Page/index.md",
        "GET " + prefix + "webdav:stat:/Page/index.md",
        "SET " + prefix + "webdav:stat:/Page/index.md",
        "GETRANGE " + prefix + "webdav:read:/Page/index.md 0 3",
        "DEL " + prefix + "webdav:readdir:/Page/",
        "DEL " + prefix + "webdav:read:/Page/",
        "DEL " + prefix + "webdav:stat:/Page/",
    };
    EXPECT_EQ(valkey->commands, want);
  }
}

TEST(CachedClientKeys, CachesWithTheirOwnPrefixOnOneValkeyKeepTheirSharesApart) {
  support::FakeFS first, second;
  addPage(first, "# First");
  addPage(second, "# Second");
  auto valkey = std::make_shared<RecordingValkey>();
  CachedClient a(first, valkey, 300s, "a:");
  CachedClient b(second, valkey, 300s, "b:");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RunToEnd(a.Read("/Page/index.md")).value(), "# First");
    EXPECT_EQ(RunToEnd(b.Read("/Page/index.md")).value(), "# Second");
    EXPECT_EQ(RunToEnd(b.ReadStart("/Page/index.md", 3)).value(), "# S");
  }
  EXPECT_EQ(first.Calls().size(), 1u);
  EXPECT_EQ(second.Calls().size(), 1u);
  EXPECT_EQ(a.Count().read_hits, 1);
  EXPECT_EQ(b.Count().read_hits, 3);
}

// GETRANGE's end is included, and -1 would be the end of the value.
TEST(CachedClientKeys, ReadStartAsksForTheBytesItGivesAndNoMore) {
  struct Case {
    std::size_t max_bytes;
    std::string range, want;
  };
  const Case cases[] = {
      {1, "0 0", "#"},
      {7, "0 6", "# Title"},
      {0, "0 0", ""},
      {1000, "0 999", "# Title & more"},
      {SIZE_MAX, "0 9223372036854775807", "# Title & more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    support::FakeFS share;
    addPage(share, "# Title & more");
    auto valkey = std::make_shared<RecordingValkey>();
    valkey->values["webdav:read:/Page/index.md"] = "# Title & more";
    CachedClient cache(share, valkey, 300s);
    EXPECT_EQ(RunToEnd(cache.ReadStart("/Page/index.md", c.max_bytes)).value(), c.want);
    EXPECT_EQ(valkey->commands,
              std::vector<std::string>{"GETRANGE webdav:read:/Page/index.md " + c.range});
    EXPECT_TRUE(share.Calls().empty());
  }
}

// A value Valkey could not give back must not leave an older one under its key; a SET that
// failed otherwise leaves the key alone.
TEST(CachedClientKeys, AValueTooLargeToKeepClearsItsKeyInEveryOperation) {
  struct Case {
    std::string name;
    std::function<bool(CachedClient&)> call;
    std::string read, key;
  };
  const Case cases[] = {
      {"ReadDir", [](CachedClient& c) { return RunToEnd(c.ReadDir("/Page/")).ok(); }, "GET",
       "webdav:readdir:/Page/"},
      {"Read", [](CachedClient& c) { return RunToEnd(c.Read("/Page/index.md")).ok(); }, "GET",
       "webdav:read:/Page/index.md"},
      {"ReadStart", [](CachedClient& c) { return RunToEnd(c.ReadStart("/Page/index.md", 2)).ok(); },
       "GETRANGE", "webdav:read:/Page/index.md"},
      {"Stat", [](CachedClient& c) { return RunToEnd(c.Stat("/Page/index.md")).ok(); }, "GET",
       "webdav:stat:/Page/index.md"},
  };
  for (const Case& c : cases) {
    for (bool too_large : {true, false}) {
      SCOPED_TRACE(c.name + (too_large ? " too large" : " refused"));
      support::FakeFS share;
      addPage(share, "# Title");
      auto recorder = std::make_shared<RecordingValkey>();
      recorder->set_error = too_large ? valkey::ErrTooLarge : errors::New("OOM");
      CachedClient cache(share, recorder, 300s);
      EXPECT_TRUE(c.call(cache));
      std::vector<std::string> want = {"SET " + c.key};
      if (too_large) want.push_back("DEL " + c.key);
      ASSERT_FALSE(recorder->commands.empty());
      EXPECT_TRUE(recorder->commands[0].starts_with(c.read + " " + c.key)) << recorder->commands[0];
      EXPECT_EQ(std::vector<std::string>(recorder->commands.begin() + 1, recorder->commands.end()),
                want);
    }
  }
}

TEST(ShareKeyPrefix, NamesTheShareByOriginPathAndUser) {
  const std::string base = "https://cloud.tavelin.de/remote.php/dav/files/test/website";
  const std::string prefix = ShareKeyPrefix(base, "test");
  EXPECT_TRUE(std::regex_match(prefix, std::regex("tavelin:[0-9a-f]{16}:"))) << prefix;
  // The same on every machine and run, so that every instance of a site finds its keys.
  EXPECT_EQ(prefix, "tavelin:9ca14c7239cad1f9:");

  struct Case {
    std::string url, user;
    bool same;
  };
  const Case cases[] = {
      {base + "/", "test", true},
      {"HTTPS://Cloud.Tavelin.DE/remote.php/dav/files/test/website", "test", true},
      {"https://cloud.tavelin.de:443/remote.php/dav/files/test/website", "test", true},
      {"https://test:secret@cloud.tavelin.de/remote.php/dav/files/test/website", "test", true},
      {"http://cloud.tavelin.de/remote.php/dav/files/test/website", "test", false},
      {"https://cloud.tavelin.de:8443/remote.php/dav/files/test/website", "test", false},
      {"https://www.tavelin.de/remote.php/dav/files/test/website", "test", false},
      {"https://cloud.tavelin.de/remote.php/dav/files/test/Website", "test", false},
      {"https://cloud.tavelin.de/remote.php/dav/files/test/website/de", "test", false},
      {base, "other", false},
      {base, "Test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " as " + c.user);
    EXPECT_EQ(ShareKeyPrefix(c.url, c.user) == prefix, c.same);
  }
  // The colons of an address in brackets are no port.
  EXPECT_EQ(ShareKeyPrefix("http://[::1]/dav", "u"), ShareKeyPrefix("http://[::1]:80/dav", "u"));
  EXPECT_NE(ShareKeyPrefix("http://[::1]:8080/dav", "u"), ShareKeyPrefix("http://[::1]/dav", "u"));
}

}  // namespace
}  // namespace tavelin::filesystem
