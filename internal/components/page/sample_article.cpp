/*
 * Puts one fixed HTML fragment together from small tag builders and hands out a reference to it.
 * No input goes in, so each caller sees the same text.
 */
#include "internal/components/page/sample_article.h"

#include <string>
#include <string_view>

namespace tavelin::page {
namespace {

constexpr std::string_view kFiller =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed non risus. Suspendisse lectus "
    "tortor, dignissim sit amet, adipiscing nec, ultricies sed, dolor. Cras elementum ultrices "
    "diam. Maecenas ligula massa, varius a, semper congue, euismod non, mi. Proin porttitor, orci "
    "nec nonummy molestie, enim est eleifend mi, non fermentum diam nisl sit amet erat. Nulla "
    "facilisi. Duis arcu massa, scelerisque vitae, consequat in, pretium a, enim. Pellentesque "
    "congue. Ut in risus volutpat libero pharetra tempor. Praesent egestas leo in pede. In sit "
    "amet nisl a est lacinia sagittis.";
// Pins the length of the filler, so an edit to the text stops the build until this number is
// changed with it.
static_assert(kFiller.size() == 576);

std::string paragraph() { return "<p> \n" + std::string(kFiller) + " \t</p>\n"; }

// Gives the same tag on both sides: "h2" becomes <h2>LOL</h2> and a line break.
std::string heading(std::string_view tag) {
  return "<" + std::string(tag) + ">LOL</" + std::string(tag) + ">\n";
}

std::string image(std::string_view width, std::string_view height) {
  return "\t<img fetchpriority=\"low\" loading=\"lazy\" src=\"https://picsum.photos/" +
         std::string(width) + "/" + std::string(height) + "\">\n";
}

std::string build() {
  return heading("h1") + paragraph() + image("500", "1000") + heading("h2") + paragraph() +
         image("600", "500") + paragraph() + heading("h3") + paragraph() + heading("h2") +
         paragraph() + image("601", "500") + paragraph() + heading("h2") + paragraph() +
         image("500", "500") + paragraph();
}

}  // namespace

const std::string& sampleArticle() {
  // Built on the first call; threads that come in meanwhile wait for it. Later calls return the
  // same string without building it again.
  static const std::string kArticle = build();
  return kArticle;
}

}  // namespace tavelin::page
