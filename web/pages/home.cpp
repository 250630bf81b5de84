#include "web/pages/home.h"

#include <string>
#include <utility>

#include "web/components/image_tile.h"

namespace tavelin::pages {
namespace {

html::Component tileLink(const page::PageHeader& header) {
  return html::Block([&header](html::RenderContext&, html::Out& out) {
    std::string href = "/" + header.UID;
    out.Open("a", {{"class", "flex items-center justify-center h-full "},
                   html::LinkAttr("href", href),
                   {"preload", "mouseover"}});
    out.Open("h2", {{"class", "text-3xl font-bold text-white hover:underline text-shadow-lg"}});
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
      ctx.SetChildren(tileLink(header));
      if (Error err = components::ImageTile("/images/" + header.CoverImageUID).Render(ctx, out)) {
        return err;
      }
    }
    return out.Err();
  });
}

}  // namespace tavelin::pages
