/*
 * Stacks child content on top of an image. Both public overloads go through one helper, whose
 * closure holds the address and the optional alt text and draws the children waiting in the render
 * context.
 */
#include "web/components/image_tile.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tavelin::components {

namespace {

// The image and the content div name the same grid cell, which is what makes them overlap.
constexpr std::string_view kImageClass =
    "row-start-1 col-start-1 pointer-events-none w-full h-96 object-cover";

// alt: nothing writes the image without an alt attribute.
html::Component tile(std::string src, std::optional<std::string> alt) {
  return html::NewComponent([src = std::move(src), alt = std::move(alt)](html::RenderContext& ctx,
                                                                         html::Out& out) {
    html::Component children = ctx.TakeChildren();
    out.Open("div", {{"class", "grid grid-cols-1 grid-rows-1"}});
    // An empty string still counts as given and takes this branch; only the overload without alt
    // skips it.
    if (alt) {
      out.Open("img",
               {{"src", src}, {"alt", *alt}, {"fetchpriority", "high"}, {"class", kImageClass}});
    } else {
      out.Open("img", {{"src", src}, {"fetchpriority", "high"}, {"class", kImageClass}});
    }
    out.Open("div", {{"class", "row-start-1 col-start-1"}});
    if (Error err = children.Render(ctx, out)) return err;
    out.Close("div");
    out.Close("div");
    return out.Err();
  });
}

}  // namespace

html::Component ImageTile(std::string src) { return tile(std::move(src), std::nullopt); }

html::Component ImageTile(std::string src, std::string alt) {
  return tile(std::move(src), std::move(alt));
}

}  // namespace tavelin::components
