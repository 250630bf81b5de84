#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The watcher looks every second; a change must show within that and five seconds more.
constexpr auto kShown = 6s;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The part of a picture's addresses that names its file.
std::string pictureOf(std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  return "/" + (uid.ok() ? uid.value() : "") + "/";
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The value of the sample named series on the admin port, or -1.
double sample(uint16_t admin, const std::string& series) {
  auto metrics = Exchange(admin, RequestText("GET", "/metrics"));
  if (!metrics) return -1;
  std::smatch match;
  std::regex line("(^|\n)" + series + " ([0-9.e+-]+)\n");
  if (!std::regex_search(metrics->body, match, line)) return -1;
  return std::stod(match[2]);
}

// Whether check holds within limit, asked every 50 ms.
bool holdsWithin(Clock::duration limit, const std::function<bool()>& check) {
  for (Clock::time_point end = Clock::now() + limit; Clock::now() < end;) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// Sites that look at a share of their own every second, with a Valkey server of their own.
class Mirror : public testing::Test {
 protected:
  void SetUp() override {
    share_ = fixtures::OwnShare::Start();
    valkey_ = fixtures::ValkeyServer::Start();
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
  }

  std::optional<RunningServer> start(uint16_t admin, std::string_view poll = "1s") {
    const fixtures::Share& share = share_->share();
    auto server = StartServer({{"WEBDAV_URL", share.url},
                               {"WEBDAV_USER", share.user},
                               {"TEST_PW", share.password},
                               {"VALKEY_ADDR", valkey_->Address()},
                               {"PAGE_CONTENT", "markdown"},
                               {"SHARE_POLL", std::string(poll)},
                               {"ADMIN_ADDR", "127.0.0.1:" + std::to_string(admin)}});
    if (server &&
        !server->process->FindLine(LogLine("INFO admin listening ", ".*"), 0, kLineTimeout)) {
      return {};
    }
    return server;
  }
  // The tree the share serves, which the test edits as an author would.
  std::filesystem::path served() const {
    return std::filesystem::path(share_->share().run_dir) / "tree";
  }
  static std::string body(const RunningServer& server, std::string_view target) {
    auto response = Exchange(server.port, RequestText("GET", target));
    return response ? std::to_string(response->status) + " " + response->body : "none";
  }

  std::unique_ptr<fixtures::OwnShare> share_;
  std::unique_ptr<fixtures::ValkeyServer> valkey_;
};

// Each change an author makes shows on the site within the interval, seen from the cache that
// the pages were already read from.
TEST_F(Mirror, ChangesShowWithinTheInterval) {
  uint16_t admin = FreePort();
  auto site = start(admin);
  ASSERT_TRUE(site);
  ASSERT_TRUE(contains(body(*site, "/de/reisen"), "Ein Blick über den Rhein."));
  ASSERT_TRUE(contains(body(*site, "/de/"), "Reisen"));
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string target;
    std::function<bool(const std::string&)> shown;
  };
  const Case cases[] = {
      {"edited text", [&] { writeFile(served() / "reisen/index.de.md", "# Reisen\n\nAm Meer.\n"); },
       "/de/reisen", [](const std::string& b) { return contains(b, "<p>Am Meer.</p>"); }},
      {"new page", [&] { writeFile(served() / "garten/index.md", "# Im Garten\n\nBeete.\n"); },
       "/de/", [](const std::string& b) { return contains(b, "Im Garten"); }},
      {"new page's own address", [] {}, "/de/garten",
       [](const std::string& b) { return b.starts_with("200 ") && contains(b, "Beete."); }},
      {"new cover",
       [&] { std::filesystem::copy_file(served() / "about/cover.png", served() / "garten/c.png"); },
       "/de/", [](const std::string& b) { return contains(b, pictureOf("/garten/c.png")); }},
      {"hidden page", [&] { std::filesystem::rename(served() / "garten", served() / "_garten"); },
       "/de/garten", [](const std::string& b) { return b.starts_with("404 "); }},
      {"removed page", [&] { std::filesystem::remove_all(served() / "about"); }, "/de/",
       [](const std::string& b) { return b.starts_with("200 ") && !contains(b, "/about"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Clock::time_point changed = Clock::now();
    EXPECT_TRUE(holdsWithin(kShown, [&] { return c.shown(body(*site, c.target)); }))
        << body(*site, c.target);
    RecordProperty(c.name, std::to_string((Clock::now() - changed) / 1ms) + " ms");
  }
  EXPECT_GT(sample(admin, "tavelin_share_looks_changed_total"), 0);
}

// With the share down the pages come from what was kept, and its return is noticed.
TEST_F(Mirror, PagesAreServedWhileTheShareIsDown) {
  uint16_t admin = FreePort();
  auto site = start(admin);
  ASSERT_TRUE(site);
  std::string article = body(*site, "/de/reisen");
  std::string home = body(*site, "/de/");
  ASSERT_TRUE(article.starts_with("200 ") && home.starts_with("200 "));
  ASSERT_TRUE(holdsWithin(kShown, [&] { return sample(admin, "tavelin_share_looks_total") > 0; }));

  share_->Halt();
  ASSERT_TRUE(site->process->FindLine(LogLine("WARN share failing ", ".*"), 0, kShown));
  EXPECT_EQ(body(*site, "/de/reisen"), article);
  EXPECT_EQ(body(*site, "/de/"), home);
  EXPECT_EQ(sample(admin, "tavelin_share_failing"), 1);
  EXPECT_GT(sample(admin, "tavelin_stale_answers_total"), 0);
  auto ready = Exchange(admin, RequestText("GET", "/readyz"));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;

  ASSERT_TRUE(share_->Resume());
  EXPECT_TRUE(site->process->FindLine(LogLine("WARN share answering again"), 0, kShown));
  writeFile(served() / "reisen/index.de.md", "# Reisen\n\nWieder da.\n");
  EXPECT_TRUE(
      holdsWithin(kShown, [&] { return contains(body(*site, "/de/reisen"), "Wieder da."); }));
  EXPECT_EQ(sample(admin, "tavelin_share_failing"), 0);
}

// Of two instances on one Valkey one looks at the share; when it stops, the other takes over,
// and both show every change.
TEST_F(Mirror, OneInstanceWatchesAndAnotherTakesOver) {
  uint16_t admin_a = FreePort();
  uint16_t admin_b = FreePort();
  auto a = start(admin_a);
  auto b = start(admin_b);
  ASSERT_TRUE(a && b);
  auto looks = [](uint16_t admin) { return sample(admin, "tavelin_share_looks_total"); };
  ASSERT_TRUE(holdsWithin(kShown, [&] { return looks(admin_a) + looks(admin_b) >= 2; }));
  EXPECT_TRUE(looks(admin_a) == 0 || looks(admin_b) == 0)
      << looks(admin_a) << " and " << looks(admin_b);
  writeFile(served() / "reisen/index.de.md", "# Reisen\n\nBeide.\n");
  for (RunningServer* site : {&*a, &*b}) {
    EXPECT_TRUE(holdsWithin(kShown, [&] { return contains(body(*site, "/de/reisen"), "Beide."); }));
  }

  bool a_watched = looks(admin_a) > 0;
  RunningServer& survivor = a_watched ? *b : *a;
  uint16_t survivor_admin = a_watched ? admin_b : admin_a;
  (a_watched ? a : b).reset();
  // The lease runs out after three intervals; then the survivor looks.
  EXPECT_TRUE(holdsWithin(kShown, [&] { return looks(survivor_admin) > 0; }));
  writeFile(served() / "reisen/index.de.md", "# Reisen\n\nNur noch einer.\n");
  EXPECT_TRUE(holdsWithin(
      kShown, [&] { return contains(body(survivor, "/de/reisen"), "Nur noch einer."); }));
}

// An author need not wait for the next look: the admin port's refresh reads the share at once.
TEST_F(Mirror, ARefreshShowsAChangeAtOnce) {
  uint16_t admin = FreePort();
  auto site = start(admin, "1h");
  ASSERT_TRUE(site);
  ASSERT_TRUE(holdsWithin(kShown, [&] { return sample(admin, "tavelin_share_looks_total") > 0; }));
  ASSERT_TRUE(contains(body(*site, "/de/reisen"), "Ein Blick über den Rhein."));
  struct Case {
    std::string request, text;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {"POST /refresh?page=reisen", "# Reisen\n\nSofort.\n", 200, "Sofort."},
      {"POST /refresh", "# Reisen\n\nGleich.\n", 200, "Gleich."},
      {"POST /refresh?page=nirgends", "", 404, ""},
      {"GET /refresh", "", 405, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    if (!c.text.empty()) writeFile(served() / "reisen/index.de.md", c.text);
    std::size_t space = c.request.find(' ');
    auto answer =
        Exchange(admin, RequestText(c.request.substr(0, space), c.request.substr(space + 1)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (!c.shown.empty()) {
      EXPECT_TRUE(contains(body(*site, "/de/reisen"), c.shown));
    }
  }
}

}  // namespace
}  // namespace tavelin::e2e
