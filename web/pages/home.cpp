/*
 * Turns lists of page headers into HTML tiles. Both views own their list and walk it when
 * rendered: the title link from tileLink reaches ImageTile through the context's children, so
 * SetChildren has to come before that tile's Render. The first error ends the loop.
 */
#include "web/pages/home.h"

#include <string>
#include <string_view>
#include <utility>

#include "web/components/image_tile.h"

namespace tavelin::pages {
namespace {

// Keeps the header by reference and the class as a view, so both must outlive the rendering; the
// callers pass elements of their captured list and string literals. UID "about" gives the link
// "/about".
html::Component tileLink(const page::PageHeader& header, std::string_view titleClass) {
  return html::Block([&header, titleClass](html::RenderContext&, html::Out& out) {
    std::string href = "/" + header.UID;
    out.Open("a", {{"class", "flex items-center justify-center h-full "},
                   html::LinkAttr("href", href),
                   {"preload", "mouseover"}});
    out.Open("h2", {{"class", titleClass}});
    out.Text(header.Title);
    out.Close("h2");
    out.Close("a");
    return out.Err();
  });
}

}  // namespace

html::Component Home(std::vector<page::PageHeader> pages) {
  return html::NewComponent([pages = std::move(pages)](html::RenderContext& ctx, html::Out& out) {
    ctx.TakeChildren();
    for (const page::PageHeader& header : pages) {
      ctx.SetChildren(
          tileLink(header, "text-3xl font-bold text-white hover:underline text-shadow-lg"));
      if (Error err = components::ImageTile("/images/" + header.CoverImageUID).Render(ctx, out)) {
        return err;
      }
    }
    return out.Err();
  });
}

html::Component SiteHome(std::vector<page::PageHeader> pages) {
  return html::NewComponent([pages = std::move(pages)](html::RenderContext& ctx, html::Out& out) {
    ctx.TakeChildren();
    for (const page::PageHeader& header : pages) {
      html::Component link = tileLink(
          header, "text-3xl font-bold text-white hover:underline text-shadow-lg text-center px-4");
      // With no cover there is no image path to build, so the link is rendered directly into a
      // plain box instead of being set as children.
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
