#include "web/pages/article.h"

#include <utility>

#include "web/components/image_tile.h"

namespace tavelin::pages {

html::Component Article(page::Page content) {
  return html::NewComponent(
      [content = std::move(content)](html::RenderContext& ctx, html::Out& out) {
        ctx.TakeChildren();
        html::Component title = html::Block([&content](html::RenderContext&, html::Out& out) {
          out.Open("h1", {{"class",
                           "flex items-center justify-center h-full text-3xl font-bold "
                           "text-shadow-lg text-center px-4"}});
          out.Text(content.Title);
          out.Close("h1");
          return out.Err();
        });
        if (content.CoverImageUID.empty()) {
          out.Open("div", {{"class", "pt-24"}});
          if (Error err = title.Render(ctx, out)) return err;
          out.Close("div");
        } else {
          ctx.SetChildren(std::move(title));
          html::Component cover =
              components::ImageTile("/images/" + content.CoverImageUID, content.Title);
          if (Error err = cover.Render(ctx, out)) return err;
        }
        out.Open("div", {{"class",
                          "flex items-start justify-center pt-8 bg-black min-h-screen px-4 "
                          "md:px-12"}});
        out.Open("article", {{"class", "max-w-3xl w-full min-w-0 prose prose-invert break-words"}});
        out.Raw(content.Content);
        out.Close("article");
        out.Close("div");
        return out.Err();
      });
}

}  // namespace tavelin::pages
