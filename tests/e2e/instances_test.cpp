/*
 * Runs two servers on one WebDAV share and one Valkey server, with nginx in front, and checks that
 * they work as one site. The processes are static members that the suite starts once: share and
 * Valkey first, then the instances that are given their addresses, and nginx last, which needs
 * both instances' ports. The cache test talks to each instance directly, while the load test goes
 * through nginx and kills the second instance. Nothing restarts that instance, so a test that
 * needs both must stand before the load test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/files.h"

namespace tavelin::e2e {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that itself holds the placeholder
  // is not expanded again. The placeholder must not be empty, or the loop would never end.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// nginx with tests/e2e/instances/nginx.conf.in in a folder of its own, answering on port.
class Nginx {
 public:
  // Returns null when nginx cannot be started, exits early or does not accept a connection within
  // kStartTimeout. The object exists before the folder is filled, so each of these returns runs
  // the destructor, which stops the process and removes the folder.
  static std::unique_ptr<Nginx> Start(uint16_t first, uint16_t second) {
    // The process id keeps test runs side by side out of each other's folders. Two objects in one
    // process would share the folder, so only one may live at a time.
    std::string prefix =
        std::filesystem::temp_directory_path() / ("tavelin-nginx-" + std::to_string(getpid()));
    std::filesystem::remove_all(prefix);
    std::filesystem::create_directories(prefix);
    // The constructor is private, which std::make_unique cannot call.
    auto nginx = std::unique_ptr<Nginx>(new Nginx(prefix, FreePort()));
    std::string conf = support::ReadFile(TAVELIN_NGINX_CONF);
    conf = Replace(conf, "@PREFIX@", prefix);
    conf = Replace(conf, "@PORT@", std::to_string(nginx->port_));
    conf = Replace(conf, "@FIRST@", std::to_string(first));
    conf = Replace(conf, "@SECOND@", std::to_string(second));
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before nginx reads it.
    std::ofstream(prefix + "/nginx.conf") << conf;
    nginx->process_ = Process::Start(
        TAVELIN_NGINX, {"-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"},
        {});
    if (!nginx->process_) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!Connection(nginx->port_).Connected()) {
      // The zero wait only asks whether nginx has exited, for instance over a bad configuration,
      // so that a failed start is not waited out.
      if (std::chrono::steady_clock::now() > deadline || nginx->process_->WaitExit(0ms)) {
        return nullptr;
      }
      std::this_thread::sleep_for(10ms);
    }
    return nginx;
  }
  ~Nginx() {
    // A master killed outright leaves its worker running; SIGTERM takes the worker with it.
    if (process_) {
      process_->Signal(SIGTERM);
      process_->WaitExit(kStartTimeout);
      process_.reset();
    }
    std::filesystem::remove_all(prefix_);
  }

  uint16_t port() const { return port_; }

 private:
  Nginx(std::string prefix, uint16_t port) : prefix_(std::move(prefix)), port_(port) {}

  std::string prefix_;
  uint16_t port_;
  std::unique_ptr<Process> process_;
};

std::int64_t KeyspaceHits(const fixtures::ValkeyServer& valkey) {
  std::istringstream stats(valkey.Cli({"INFO", "stats"}));
  for (std::string line; std::getline(stats, line);) {
    // The name and its colon are 14 characters, and stoll stops at the carriage return that ends
    // the line: "keyspace_hits:42\r" gives 42.
    if (line.starts_with("keyspace_hits:")) return std::stoll(line.substr(14));
  }
  return -1;
}

std::optional<Response> Get(uint16_t port, const std::string& target) {
  return Exchange(port, RequestText("GET", target));
}

// The fixture tree without its plain file: a lookup that fails is not cached, so each home page
// would ask the share about it again.
std::string PagesOnlyTree() {
  std::string tree = std::filesystem::temp_directory_path() /
                     ("tavelin-instances-tree-" + std::to_string(getpid()));
  std::filesystem::remove_all(tree);
  std::filesystem::copy(TAVELIN_SHARE_TREE, tree, std::filesystem::copy_options::recursive);
  std::filesystem::remove(tree + "/notes.txt");
  return tree;
}

// Two instances on one share and one Valkey server, behind nginx.
class Instances : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = PagesOnlyTree();
    share_ = fixtures::OwnShare::Start(tree_);
    valkey_ = fixtures::ValkeyServer::Start();
    // Gives up quietly; SetUp then names the missing part in each test.
    if (!share_ || !valkey_) return;
    std::vector<EnvChange> env = {{"WEBDAV_URL", share_->share().url},
                                  {"WEBDAV_USER", share_->share().user},
                                  {"TEST_PW", share_->share().password},
                                  {"VALKEY_ADDR", valkey_->Address()}};
    first_ = StartServer(env);
    second_ = StartServer(env);
    if (first_ && second_) nginx_ = Nginx::Start(first_->port, second_->port);
  }
  static void TearDownTestSuite() {
    // Stops things in the reverse order of need: nginx before the instances, and those before the
    // Valkey server and share they use.
    nginx_.reset();
    first_.reset();
    second_.reset();
    valkey_.reset();
    share_.reset();
    std::filesystem::remove_all(tree_);
  }
  void SetUp() override {
    if (std::string(TAVELIN_NGINX).empty()) GTEST_SKIP() << "no nginx (scripts/test installs it)";
    ASSERT_TRUE(share_ && valkey_) << "the share or Valkey did not start";
    ASSERT_TRUE(first_ && second_) << "an instance did not start";
    ASSERT_TRUE(nginx_) << "nginx did not start";
  }

  static std::vector<std::string> Targets() {
    return {"/en/", "/de/about", "/en/images/" + images::UIDFromPath("/about/cover.png").value()};
  }

  static inline std::string tree_;
  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
  static inline std::optional<RunningServer> first_, second_;
  static inline std::unique_ptr<Nginx> nginx_;
};

TEST_F(Instances, APageWarmedThroughOneIsACacheHitOnTheOther) {
  for (const std::string& target : Targets()) {
    SCOPED_TRACE(target);
    valkey_->Cli({"FLUSHALL"});
    auto warmed = Get(first_->port, target);
    ASSERT_TRUE(warmed);
    ASSERT_EQ(warmed->status, 200);
    // Both baselines are taken after the warming request, so its own share requests and cache hits
    // do not count against the second instance.
    size_t share_requests = fixtures::SettledAccessLog(share_->share()).size();
    std::int64_t hits = KeyspaceHits(*valkey_);

    auto other = Get(second_->port, target);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole bodies, one of which
    // is an image.
    EXPECT_TRUE(other->body == warmed->body) << "bodies differ";
    std::vector<std::string> log = fixtures::SettledAccessLog(share_->share());
    for (size_t i = share_requests; i < log.size(); ++i) ADD_FAILURE() << "share asked: " << log[i];
    // A quiet share alone does not show where the answer came from; the rise in hits shows that
    // Valkey was read.
    EXPECT_GT(KeyspaceHits(*valkey_), hits);
  }
}

// Every answer through nginx is right while the second instance is killed midway.
TEST_F(Instances, TheSiteAnswersRightWhileAnInstanceIsKilledUnderLoad) {
  // Filled for each target before a client starts, because want[target] in the clients would
  // insert a missing key into the map they share.
  std::map<std::string, std::string> want;
  for (const std::string& target : Targets()) {
    auto response = Get(first_->port, target);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    want[target] = response->body;
  }
  constexpr int kClients = 4;
  constexpr int kRequestsEach = 60;
  // Of the 4 * 60 = 240 requests, up to 200 are still to come when the instance is killed.
  constexpr int kKillAfter = 40;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<std::string> targets = Targets();
      for (int i = 0; i < kRequestsEach; ++i) {
        // Clients start at different targets: client 0 asks for targets 0, 1, 2 and client 1 for
        // 1, 2, 0, so the kinds of request are mixed at the moment of the kill.
        const std::string& target = targets[(c + i) % targets.size()];
        auto response = Get(nginx_->port(), target);
        bool right = response && response->status == 200 && response->body == want[target];
        if (!right) {
          ++wrong;
          ADD_FAILURE() << target << ": " << (response ? std::to_string(response->status) : "none");
        }
        // Wrong answers count too, otherwise the loop that waits for kKillAfter answers could wait
        // for ever.
        ++answered;
      }
    });
  }
  while (answered < kKillAfter && answered < kClients * kRequestsEach) {
    std::this_thread::sleep_for(1ms);
  }
  // SIGKILL leaves the instance no chance to finish its open requests, so nginx has to cover for
  // them.
  second_->process->Signal(SIGKILL);
  // The clients hold references to locals of this test, so they must end before it returns.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(answered, kClients * kRequestsEach);
}

}  // namespace
}  // namespace tavelin::e2e
