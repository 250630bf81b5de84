#include "web/components/image_tile.h"

#include <utility>

namespace tavelin::components {

html::Component ImageTile(std::string src) {
  return html::NewComponent([src = std::move(src)](html::RenderContext& ctx, html::Out& out) {
    html::Component children = ctx.TakeChildren();
    out.Open("div", {{"class", "grid grid-cols-1 grid-rows-1"}});
    out.Open("img",
             {{"src", src},
              {"fetchpriority", "high"},
              {"class", "row-start-1 col-start-1 pointer-events-none w-full h-96 object-cover"}});
    out.Open("div", {{"class", "row-start-1 col-start-1"}});
    if (Error err = children.Render(ctx, out)) return err;
    out.Close("div");
    out.Close("div");
    return out.Err();
  });
}

}  // namespace tavelin::components
