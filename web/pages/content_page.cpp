/*
 * Renders the sample site's page in two steps: the title is set as the children of an image tile,
 * then the content follows in a section of its own.
 */
#include "web/pages/content_page.h"

#include <utility>

#include "web/components/image_tile.h"

namespace tavelin::pages {
namespace {

// Every content page shows the same picture for now, not the page's cover.
constexpr const char* kTitleImage = "https://picsum.photos/1000/500";

}  // namespace

html::Component ContentPage(page::Page content) {
  return html::NewComponent(
      [content = std::move(content)](html::RenderContext& ctx, html::Out& out) {
        // Drops the children passed in before the title is set as the tile's.
        ctx.TakeChildren();
        ctx.SetChildren(html::Block([&content](html::RenderContext&, html::Out& out) {
          out.Open("h2", {{"class",
                           "flex items-center justify-center h-full text-3xl font-bold  "
                           "text-shadow-lg"}});
          out.Text(content.Title);
          out.Close("h2");
          return out.Err();
        }));
        // The title block refers to content in the closure and is used up here; a failed tile ends
        // the page before its text.
        if (Error err = components::ImageTile(kTitleImage).Render(ctx, out)) return err;
        out.Open("div",
                 {{"class", "flex items-start justify-center pt-8 bg-black min-h-screen px-12"}});
        out.Open("section", {{"class", "max-w-6xl w-full prose prose-invert text-justify"}});
        out.Raw(content.Content);
        out.Close("section");
        out.Close("div");
        return out.Err();
      });
}

}  // namespace tavelin::pages
