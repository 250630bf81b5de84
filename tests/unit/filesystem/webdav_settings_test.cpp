#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "internal/filesystem/webdav_client.h"

namespace tavelin::filesystem {
namespace {

// Sets or removes the three variables for one case and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::optional<std::string> url, std::optional<std::string> user,
            std::optional<std::string> password) {
    set("WEBDAV_URL", url);
    set("WEBDAV_USER", user);
    set("TEST_PW", password);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }

 private:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }

  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(WebdavSettingsFromEnvTest, TheEnvironmentOverridesTheBuiltInSettings) {
  struct Case {
    std::optional<std::string> url, user, password;
    WebdavSettings want;
  };
  const std::string builtIn = "https://cloud.tavelin.de/remote.php/dav/files/test/website";
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {builtIn, "test", ""}},
      {"", "", "", {builtIn, "test", ""}},
      {"http://127.0.0.1:8081/dav", "me", "pw", {"http://127.0.0.1:8081/dav", "me", "pw"}},
      {std::nullopt, "me", " ", {builtIn, "me", " "}},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.url, c.user, c.password);
    WebdavSettings got = WebdavSettingsFromEnv();
    EXPECT_EQ(got.base_url, c.want.base_url);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.password, c.want.password);
  }
}

TEST(WebdavClientTest, HoldsItsBaseURLWithASlashAndWithoutCredentials) {
  EXPECT_EQ(WebdavClient("https://share.example/dav", "u", "p").BaseURL(),
            "https://share.example/dav/");
  EXPECT_EQ(WebdavClient("https://u:secret@share.example/dav/", "u", "p").BaseURL(),
            "https://share.example/dav/");
}

}  // namespace
}  // namespace tavelin::filesystem
