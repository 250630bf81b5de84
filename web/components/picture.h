#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/components/variants/variants.h"
#include "internal/platform/html/component.h"

// The markdown site's pictures: a <picture> with AVIF and WebP sources and a JPEG <img>, each at
// every width the picture is offered at, so that the browser takes the narrowest that fills its
// place.
namespace tavelin::components {

struct PictureLook {
  // How wide the picture is shown, as the sizes attribute says it.
  std::string_view sizes;
  // The likely largest paint: loaded at once and first; every other picture waits until it is
  // near the window.
  bool first = false;
  std::string_view picture_class;
  std::string_view img_class;
};

// The width of a tile: the whole window.
inline constexpr std::string_view kFullWidth = "100vw";
// The width of the article's text column (max-w-3xl inside px-4, md:px-12).
inline constexpr std::string_view kTextColumn =
    "(min-width: 48rem) min(48rem, calc(100vw - 6rem)), calc(100vw - 2rem)";

// The markup of picture described by alt; alt is escaped here.
std::string PictureHtml(const variants::Picture& picture, std::string_view alt,
                        const PictureLook& look);

// The tile of ImageTile with picture in place of its image.
html::Component PictureTile(const variants::Picture& picture, std::string alt, bool first);

// The identifiers of the images the markdown renderer wrote into html (<img src="/images/UID").
std::vector<std::string> InlineImages(std::string_view html);
// html with each of those images that described holds as a picture in the text column, lazy, a
// refused one left out; the others as they are.
std::string WithPictures(std::string_view html, const variants::Described& described);

}  // namespace tavelin::components
