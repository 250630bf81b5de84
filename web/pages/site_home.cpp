#include "web/pages/site_home.h"

#include <utility>

#include "web/components/image_tile.h"
#include "web/components/tile_link.h"

namespace tavelin::pages {

html::Component SiteHome(std::vector<page::PageHeader> pages) {
  return html::NewComponent([pages = std::move(pages)](html::RenderContext& ctx, html::Out& out) {
    ctx.TakeChildren();
    for (const page::PageHeader& header : pages) {
      html::Component link = components::TileLink(
          header, "text-3xl font-bold text-white hover:underline text-shadow-lg text-center px-4");
      if (header.CoverImageUID.empty()) {
        out.Open("div", {{"class", "h-96"}});
        if (Error err = link.Render(ctx, out)) return err;
        out.Close("div");
        continue;
      }
      ctx.SetChildren(std::move(link));
      html::Component tile = components::ImageTile("/images/" + header.CoverImageUID, header.Title);
      if (Error err = tile.Render(ctx, out)) return err;
    }
    return out.Err();
  });
}

}  // namespace tavelin::pages
