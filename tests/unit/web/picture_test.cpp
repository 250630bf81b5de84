/*
 * Checks the HTML written for pictures: the rewriting of images inside rendered text, and the
 * markup of a single picture. WithPictures gets the text and a map of described pictures by UID,
 * replaces or removes the images it finds there and leaves the remaining text as it was. Most
 * results are compared with literal strings, so the order of attributes counts.
 */
#include "web/components/picture.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::components {
namespace {

using pictures::Format;

// Narrower than 320, the smallest width of the photo below, so its own 200 is the one width in
// each srcset. Although the source is a PNG, the fallback image is a JPEG.
const variants::Picture kSmall{
    .uid = "U", .version = "0123456789ab", .format = Format::kPng, .width = 200, .height = 100};
const variants::Picture kPhoto{
    .uid = "P", .version = "ba9876543210", .format = Format::kJpeg, .width = 1300, .height = 975};
// Has no width and height, and its markup leaves both attributes out.
const variants::Picture kDrawing{.uid = "S", .version = "00000000000s", .format = Format::kSvg};
const variants::Picture kBomb{.uid = "B", .refused = true};

// The picture of kSmall up to its <img>'s alt, as the text column has it.
constexpr std::string_view kSmallPicture =
    "<picture><source type=\"image/avif\" srcset=\"/pictures/0123456789ab/U/200.avif 200w\" "
    "sizes=\"(min-width: 48rem) min(48rem, calc(100vw - 6rem)), calc(100vw - 2rem)\"><source "
    "type=\"image/webp\" srcset=\"/pictures/0123456789ab/U/200.webp 200w\" sizes=\"(min-width: "
    "48rem) min(48rem, calc(100vw - 6rem)), calc(100vw - 2rem)\"><img "
    "src=\"/pictures/0123456789ab/U/200.jpg\" srcset=\"/pictures/0123456789ab/U/200.jpg 200w\" "
    "sizes=\"(min-width: 48rem) min(48rem, calc(100vw - 6rem)), calc(100vw - 2rem)\" "
    "width=\"200\" height=\"100\"";

// The lookup by UID has three outcomes: a described picture is replaced, a refused one vanishes
// with its whole tag, and an unknown one stays as it was. Alt and title are already escaped in the
// text and are taken over without a second escaping.
TEST(WithPictures, TheRenderersImagesBecomePicturesOfTheTextColumn) {
  const variants::Described described = {{"U", kSmall}, {"S", kDrawing}, {"B", kBomb}};
  struct Case {
    std::string_view name;
    std::string html;
    std::string want;
  };
  const Case cases[] = {
      {"described, alt and title kept",
       "<p>a <img src=\"/images/U\" alt=\"A &amp; &quot;B&quot;\" title=\"t\" loading=\"lazy\"> "
       "b</p>",
       "<p>a " + std::string(kSmallPicture) +
           " alt=\"A &amp; &quot;B&quot;\" title=\"t\" decoding=\"async\" "
           "loading=\"lazy\"></picture> b</p>"},
      {"not described: as it was", "<p><img src=\"/images/X\" alt=\"x\" loading=\"lazy\"></p>",
       "<p><img src=\"/images/X\" alt=\"x\" loading=\"lazy\"></p>"},
      {"refused: left out", "<p>a<img src=\"/images/B\" alt=\"b\" loading=\"lazy\">c</p>",
       "<p>ac</p>"},
      {"an SVG as it is", "<img src=\"/images/S\" alt=\"s\" loading=\"lazy\">",
       "<picture><img src=\"/pictures/00000000000s/S/image.svg\" alt=\"s\" decoding=\"async\" "
       "loading=\"lazy\"></picture>"},
      {"an address elsewhere", "<img src=\"https://example.org/x.png\" alt=\"\" loading=\"lazy\">",
       "<img src=\"https://example.org/x.png\" alt=\"\" loading=\"lazy\">"},
      {"text that only looks so", "<p>&lt;img src=&quot;/images/U&quot;</p>",
       "<p>&lt;img src=&quot;/images/U&quot;</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithPictures(c.html, described), c.want);
  }
  // Works on the text alone, without the map, so the UID of the refused picture is listed too, in
  // the order of the text.
  EXPECT_EQ(InlineImages("<img src=\"/images/U\" alt=\"\" loading=\"lazy\"><img "
                         "src=\"/images/B\" alt=\"\" loading=\"lazy\">"),
            (std::vector<std::string>{"U", "B"}));
}

TEST(PictureHtml, TheFirstComesAtOnceTheOthersWhenNear) {
  // The photo is 1300 wide, so the widths up to 1280 are offered; for the SVG and the small
  // picture there is no such choice.
  std::string first = PictureHtml(kPhoto, "See", {.sizes = kFullWidth, .first = true});
  EXPECT_NE(first.find("srcset=\"/pictures/ba9876543210/P/320.avif 320w, "
                       "/pictures/ba9876543210/P/640.avif 640w, "
                       "/pictures/ba9876543210/P/960.avif 960w, "
                       "/pictures/ba9876543210/P/1280.avif 1280w\" sizes=\"100vw\""),
            std::string::npos)
      << first;
  // Of the four widths the plain image uses 960. Its height follows from the original's shape: 975
  // * 960 / 1300 = 720.
  EXPECT_NE(first.find("<img src=\"/pictures/ba9876543210/P/960.jpg\""), std::string::npos);
  EXPECT_NE(first.find(" width=\"960\" height=\"720\" alt=\"See\" decoding=\"async\" "
                       "fetchpriority=\"high\"></picture>"),
            std::string::npos)
      << first;
  // Here the alt is plain text and gets escaped, unlike in WithPictures. Without first the picture
  // is lazy and has no fetchpriority.
  std::string later = PictureHtml(kPhoto, "<See>", {.sizes = kFullWidth});
  EXPECT_NE(later.find(" alt=\"&lt;See&gt;\" decoding=\"async\" loading=\"lazy\"></picture>"),
            std::string::npos)
      << later;
  EXPECT_EQ(later.find("fetchpriority"), std::string::npos);
}

}  // namespace
}  // namespace tavelin::components
