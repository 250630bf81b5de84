/*
 * Draws the list of pages as image tiles, one after the other; an empty list writes nothing.
 */
#include "web/pages/home.h"

#include <utility>

#include "web/components/image_tile.h"
#include "web/components/tile_link.h"

namespace tavelin::pages {
html::Component Home(std::vector<page::PageHeader> pages) {
  return html::NewComponent([pages = std::move(pages)](html::RenderContext& ctx, html::Out& out) {
    ctx.TakeChildren();
    for (const page::PageHeader& header : pages) {
      // Set anew in each round, before Render, so that each tile gets its own page's link.
      ctx.SetChildren(components::TileLink(
          header, "text-3xl font-bold text-white hover:underline text-shadow-lg"));
      if (Error err = components::ImageTile("/images/" + header.CoverImageUID).Render(ctx, out)) {
        return err;
      }
    }
    return out.Err();
  });
}

}  // namespace tavelin::pages
