/*
 * Follows pictures from the share to the browser: the addresses that pages offer, the variants
 * behind them, what happens when a file changes, and how a pixel bomb is refused. One share, one
 * Valkey server and one site server are started for the whole suite, so caches, log lines and
 * changed files carry over from test to test. The tests take most addresses from the HTML of a
 * page, because the 12-digit version in them is known to the server alone, and find the picture by
 * the uid made from its path. The server looks at the share every second, which the test of a
 * changed picture relies on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/components/images/uid.h"
#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"
#include "tests/support/pictures/samples.h"

namespace tavelin::e2e {
namespace {

namespace fs = std::filesystem;
namespace samples = pictures::samples;

// 31536000 seconds are 365 days. A variant can be kept that long because a changed picture gets a
// new address.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// Serves to build the tree before the share starts and, later, to replace a file in the copy being
// served.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A path without a uid fails the test but gives "", so the value of a failed result is not
// touched.
std::string uidOf(std::string_view path) {
  Result<std::string> uid = images::UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return uid.ok() ? uid.value() : "";
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Every picture address in html, in order.
std::vector<std::string> addresses(const std::string& html) {
  // Version, uid and file name, as in "/pictures/0123456789ab/<uid>/640.avif". Matches come from
  // src and srcset alike, and repeats are kept. The expression is static so that it is compiled
  // once.
  static const std::regex kAddress("/pictures/[0-9a-f]{12}/[A-Za-z0-9_-]+/[0-9a-z]+\\.[a-z]+");
  std::vector<std::string> found;
  for (std::sregex_iterator it(html.begin(), html.end(), kAddress), end; it != end; ++it) {
    found.push_back(it->str());
  }
  return found;
}

// The first address in html of the picture at path in file ("640.avif").
std::string addressIn(const std::string& html, std::string_view path, std::string_view file) {
  // The slash in front makes the uid match as a whole, and the version before it is left open. For
  // 640.avif the tail is "/<uid>/640.avif".
  std::string tail = "/" + uidOf(path) + "/" + std::string(file);
  for (const std::string& address : addresses(html)) {
    if (address.ends_with(tail)) return address;
  }
  return "";
}

// A page whose cover is a phone's photo (stored turned, with GPS tags) and whose text shows a
// transparent PNG; a page whose cover is a pixel bomb; an SVG cover that carries a script.
std::string makeTree() {
  // The process id keeps parallel runs apart. This tree stays until the suite is torn down.
  fs::path tree = fs::temp_directory_path() / ("tavelin-pictures-" + std::to_string(getpid()));
  fs::remove_all(tree);
  // The picture's address is relative to the page's folder, so it stands for /see/img/ufer.png,
  // the path its uid is made from.
  writeFile(tree / "see/index.md", "# Am See\n\nDas Ufer.\n\n![Ufer im Licht](img/ufer.png)\n");
  writeFile(tree / "see/cover.jpg", samples::PhonePhoto(1600, 1200));
  writeFile(tree / "see/img/ufer.png", samples::TransparentPng(700, 350));
  writeFile(tree / "bomb/index.md", "# Bombe\n\n![b](cover.png)\n\nText.\n");
  writeFile(tree / "bomb/cover.png", samples::PngBomb());
  writeFile(tree / "vector/index.md", "# Vektor\n");
  writeFile(tree / "vector/cover.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
            "<script>alert(1)</script></svg>");
  return tree.string();
}

// Shares one server between the tests. A test that changes the served files changes them for those
// after it, so a new test should not count on the size of /see/cover.jpg unless it writes the file
// itself.
class Pictures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = makeTree();
    share_ = fixtures::OwnShare::Start(tree_);
    valkey_ = fixtures::ValkeyServer::Start();
    // Without the share or Valkey there is no address to give the server. It is left unset, and
    // SetUp names the part that failed first.
    if (!share_ || !valkey_) return;
    const fixtures::Share& share = share_->share();
    server_ = StartServer({{"WEBDAV_URL", share.url},
                           {"WEBDAV_USER", share.user},
                           {"TEST_PW", share.password},
                           {"VALKEY_ADDR", valkey_->Address()},
                           {"PAGE_CONTENT", "markdown"},
                           {"SHARE_POLL", "1s"}});
  }
  // The server is let go first, so that it does not outlive the share and the Valkey server it
  // works with.
  static void TearDownTestSuite() {
    server_.reset();
    share_.reset();
    valkey_.reset();
    fs::remove_all(tree_);
  }
  void SetUp() override {
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
    ASSERT_TRUE(server_) << "the server did not start";
  }

  static std::optional<Response> get(std::string_view target, std::string_view headers = "") {
    return Exchange(server_->port, RequestText("GET", target, headers));
  }
  // Anything but a 200 is recorded as a failure without ending the test. With no response at all
  // the text is "", which the checks on it then fail to match.
  static std::string body(std::string_view target) {
    auto response = get(target);
    EXPECT_TRUE(response && response->status == 200) << target;
    return response ? response->body : "";
  }
  // The share serves a copy, so a change has to be written here to reach the server; one made in
  // tree_ would go unseen.
  static fs::path served() { return fs::path(share_->share().run_dir) / "tree"; }

  static inline std::string tree_;
  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
  static inline std::optional<RunningServer> server_;
};

TEST_F(Pictures, PagesOfferEveryWidthInEveryFormatWithTheVariantsSize) {
  const std::string cover = uidOf("/see/cover.jpg");
  const std::string inline_png = uidOf("/see/img/ufer.png");
  std::vector<std::string> seen;
  for (std::string_view language : {"de", "en"}) {
    SCOPED_TRACE(language);
    std::string home = body("/" + std::string(language) + "/");
    // Upright 1600x1200: every width of the ladder up to the photo's own, the JPEG at 960.
    std::regex tile(
        "<picture[^>]*><source type=\"image/avif\" srcset=\"/pictures/([0-9a-f]{12})/" + cover +
        "/320\\.avif 320w, [^\"]*/640\\.avif 640w, [^\"]*/960\\.avif 960w, [^\"]*/1280\\.avif "
        "1280w\" sizes=\"100vw\"><source type=\"image/webp\" srcset=\"[^\"]*1280\\.webp 1280w\" "
        "sizes=\"100vw\"><img src=\"/pictures/\\1/" +
        cover +
        "/960\\.jpg\" srcset=\"[^\"]*/320\\.jpg 320w, [^\"]*1280\\.jpg 1280w\" sizes=\"100vw\" "
        "width=\"960\" height=\"720\" alt=\"Am See\" decoding=\"async\"");
    // The height follows from the photo's shape: 960 * 1200 / 1600 = 720. The \1 in the expression
    // demands that the fallback image carries the same version as the first AVIF address.
    EXPECT_TRUE(std::regex_search(home, tile)) << home;
    // No page may fall back to the address of the original file, which would bring its full size
    // and its GPS tags.
    EXPECT_FALSE(contains(home, "/images/")) << home;
    std::string article = body("/" + std::string(language) + "/see");
    // On its own page the cover is fetched with high priority; the tile on the home page is
    // matched without it.
    EXPECT_TRUE(std::regex_search(article, std::regex(cover + "/960\\.jpg\"[^>]* alt=\"Am See\" "
                                                              "decoding=\"async\" "
                                                              "fetchpriority=\"high\"")))
        << article;
    // 700x350 in the text column: 320 and 640 only.
    std::regex text_picture("<picture><source type=\"image/avif\" srcset=\"[^\"]*" + inline_png +
                            "/320\\.avif 320w, [^\"]*" + inline_png +
                            "/640\\.avif 640w\" sizes=\"\\(min-width: "
                            "48rem\\) min\\(48rem, calc\\(100vw - 6rem\\)\\), calc\\(100vw - "
                            "2rem\\)\">.*<img src=\"[^\"]*" +
                            inline_png +
                            "/640\\.jpg\"[^>]* width=\"640\" height=\"320\" alt=\"Ufer im Licht\" "
                            "decoding=\"async\" loading=\"lazy\"></picture>");
    // 640 * 350 / 700 = 320 gives the height. The PNG is offered as AVIF with a JPEG to fall back
    // on, and loads lazily since it stands in the text.
    EXPECT_TRUE(std::regex_search(article, text_picture)) << article;
    std::size_t main = article.find("<main");
    // The first match from <main on and the last one in the whole page are the same place, so
    // there is exactly one from there on. The cover check above has shown that there is one at
    // all.
    EXPECT_EQ(article.find("fetchpriority=\"high\"", main), article.rfind("fetchpriority=\"high\""))
        << "the cover alone comes first";
    std::vector<std::string> found = addresses(home + article);
    // The first language sets the list, and the second must give the same one, order and repeats
    // included. Otherwise a browser would fetch the same picture again for each language.
    if (seen.empty()) {
      seen = found;
    } else {
      EXPECT_EQ(found, seen) << "a picture has the same addresses in every language";
    }
  }
}

TEST_F(Pictures, VariantsAreImmutableInTheFormatAskedAndNothingElseIsOffered) {
  std::string home = body("/de/");
  // Each format is told by its own bytes, found at offset at. In AVIF, "ftypavif" follows a 4-byte
  // box size; in WebP, "WEBP" follows "RIFF" and a 4-byte length; a JPEG begins with its marker at
  // 0.
  struct Case {
    std::string_view file, type, magic;
    std::size_t at;
  };
  for (const Case& c :
       {Case{"640.avif", "image/avif", "ftypavif", 4}, Case{"640.webp", "image/webp", "WEBP", 8},
        Case{"640.jpg", "image/jpeg", "\xff\xd8\xff", 0}}) {
    SCOPED_TRACE(c.file);
    std::string address = addressIn(home, "/see/cover.jpg", c.file);
    ASSERT_FALSE(address.empty()) << home;
    auto variant = get(address);
    ASSERT_TRUE(variant);
    EXPECT_EQ(variant->status, 200);
    // The address taken from a page answers directly; a redirect is for addresses that are out of
    // date.
    EXPECT_EQ(variant->Header("Location"), std::nullopt);
    EXPECT_EQ(variant->Header("Content-Type"), c.type);
    EXPECT_EQ(variant->Header("Cache-Control"), kImmutable);
    EXPECT_EQ(variant->body.compare(c.at, c.magic.size(), c.magic), 0);
    EXPECT_LT(variant->body.size(), 200'000u);
    EXPECT_FALSE(contains(variant->body, "Exif")) << "the camera's metadata is left behind";
    // The tag is sent back just as it came, quotes included, and must then save the transfer of
    // the body.
    std::optional<std::string> etag = variant->Header("ETag");
    ASSERT_TRUE(etag);
    auto again = get(address, "If-None-Match: " + *etag + "\r\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
  }
  EXPECT_TRUE(contains(valkey_->Cli({"KEYS", "*pictures:variant:*"}), "640.avif"))
      << "the variants are kept for every instance";

  std::string jpeg = addressIn(home, "/see/cover.jpg", "640.jpg");
  std::string base = jpeg.substr(0, jpeg.rfind('/') + 1);
  // "/pictures/" is 10 characters long, and the version takes the next 12.
  std::string version = jpeg.substr(10, 12);
  // The version is the current one throughout, so what is wrong is the rest: a width that is not
  // offered, one wider than the photo, a format that is not offered, the SVG name for a photo, a
  // leading zero, a file that is not there, one that is no picture, and a uid that cannot be read.
  for (const std::string& missing :
       {base + "650.jpg", base + "1920.jpg", base + "640.png", base + "image.svg",
        base + "0640.jpg", "/pictures/" + version + "/" + uidOf("/see/nothing.jpg") + "/640.jpg",
        "/pictures/" + version + "/" + uidOf("/see/index.md") + "/640.jpg",
        "/pictures/" + version + "/garbage!/640.jpg"}) {
    SCOPED_TRACE(missing);
    auto answer = get(missing);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }

  std::string svg_home = body("/en/");
  // A drawing has no widths, so it is offered under the one name image.svg.
  std::string svg = addressIn(svg_home, "/vector/cover.svg", "image.svg");
  ASSERT_FALSE(svg.empty()) << svg_home;
  auto drawing = get(svg);
  ASSERT_TRUE(drawing);
  EXPECT_EQ(drawing->status, 200);
  EXPECT_EQ(drawing->Header("Content-Type"), "image/svg+xml");
  // The drawing in the tree carries a script. With this policy a browser does not run it, even
  // when the address is opened by itself; inline styles still work.
  EXPECT_EQ(drawing->Header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(drawing->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(drawing->Header("Cache-Control"), kImmutable);
}

TEST_F(Pictures, AChangedPictureGetsANewAddressAndTheOldOneLeadsToIt) {
  // Taken before the file changes, as the pages stop offering this address afterwards.
  std::string old_address = addressIn(body("/de/"), "/see/cover.jpg", "640.webp");
  ASSERT_FALSE(old_address.empty());
  writeFile(served() / "see/cover.jpg", samples::PhonePhoto(1200, 900));
  std::string new_address;
  // The share is looked at every second.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    // An empty result means that the page does not show the picture at the moment. It differs from
    // the old address too, so without the check for it the loop could end too early.
    new_address = addressIn(body("/de/"), "/see/cover.jpg", "640.webp");
    if (!new_address.empty() && new_address != old_address) break;
  }
  ASSERT_NE(new_address, old_address);
  EXPECT_EQ(addressIn(body("/de/"), "/see/cover.jpg", "1280.webp"), "")
      << "a 1200-px photo has no 1280-px variant";
  // The redirect is a temporary one, since the picture may change again. Comparing the end of
  // Location accepts a full address as well as a bare path.
  auto moved = get(old_address);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_TRUE(moved->Header("Location").value_or("").ends_with(new_address));
  // The old photo had a 1280 variant and the new one, 1200 wide, does not. The old address then
  // leads to the widest that is left, 960, in the same format.
  std::string gone_width = old_address.substr(0, old_address.rfind('/') + 1) + "1280.webp";
  auto nearest = get(gone_width);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->status, 302);
  EXPECT_TRUE(nearest->Header("Location").value_or("").ends_with("/960.webp"));
  auto current = get(new_address);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 200);
  EXPECT_EQ(current->Header("Content-Type"), "image/webp");
}

TEST_F(Pictures, ABombIsRefusedOnceWithItsPathAndNothingOfItIsShownOrKept) {
  // The uid is made from the path alone, so it can be looked for in pages and keys although no
  // page offers the picture.
  const std::string bomb = uidOf("/bomb/cover.png");
  for (std::string_view page : {"/de/", "/de/bomb"}) {
    SCOPED_TRACE(page);
    std::string html = body(page);
    // The page itself must survive its picture: the text is shown, and both the cover and the same
    // file used in the text are left out.
    EXPECT_TRUE(contains(html, "Bombe")) << html;
    EXPECT_FALSE(contains(html, bomb)) << html;
  }
  // Any version of its address: the file is refused from its header.
  for (int i = 0; i < 3; ++i) {
    auto refused = get("/pictures/000000000000/" + bomb + "/640.jpg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    // "PNG" stands in the signature of the file, so finding it would mean that the original was
    // passed on.
    EXPECT_FALSE(contains(refused->body, "PNG"));
    EXPECT_EQ(refused->Header("Cache-Control"), "no-store");
  }
  // The server has to go on answering for other pages after the refusals.
  auto other = get("/en/see");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  std::regex refusal = LogLine("WARN picture refused ", "path=/bomb/cover.png err=.*pixels.*");
  auto first = server_->process->FindLine(refusal, 0, kLineTimeout);
  ASSERT_TRUE(first);
  // The search starts behind the first match, or it would find that line again. The requests have
  // all been answered by now, and half a second is left for a second line to turn up.
  EXPECT_FALSE(server_->process->FindLine(refusal, *first + 1, 500ms)) << "logged once";
  EXPECT_FALSE(contains(valkey_->Cli({"KEYS", "*"}), bomb)) << "nothing of it is kept";
}

}  // namespace
}  // namespace tavelin::e2e
