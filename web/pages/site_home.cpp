/*
 * Renders the markdown site's front page: a visually hidden heading, then a tile per page. Each
 * title link is built first and then placed, either as the children of a cover tile or directly in
 * a plain box when there is no cover to show. Pages, title and pictures are owned by the closure,
 * and the links only refer to them.
 */
#include "web/pages/site_home.h"

#include <string>
#include <utility>

#include "internal/components/translate/links.h"
#include "web/components/image_tile.h"
#include "web/components/picture.h"

namespace tavelin::pages {
namespace {

// The page's title as a link to the page in the visitor's language, over its tile.
html::Component siteTileLink(const page::SitePage& page, std::string_view visitor) {
  // Keeps a reference to page and a view of visitor, so the link must be rendered while both still
  // exist; SiteHome does so within the same loop round.
  return html::Block([&page, visitor](html::RenderContext& ctx, html::Out& out) {
    std::string href = "/" + translate::Path(ctx.Request(), {page.UID});
    out.Open("a", {{"class", "site-tile flex items-center justify-center h-full"},
                   html::LinkAttr("href", href),
                   {"preload", "mouseover"}});
    constexpr std::string_view kTitleClass =
        "text-3xl font-bold text-white hover:underline text-shadow-lg text-center px-4";
    // A page that names no language is treated as being in the visitor's and gets no lang
    // attribute.
    if (!page.language.empty() && page.language != visitor) {
      out.Open("h2", {{"lang", page.language}, {"class", kTitleClass}});
    } else {
      out.Open("h2", {{"class", kTitleClass}});
    }
    out.Text(page.Title);
    out.Close("h2");
    out.Close("a");
    return out.Err();
  });
}

}  // namespace

html::Component SiteHome(std::string title, std::vector<page::SitePage> pages,
                         variants::Described pictures) {
  return html::NewComponent(
      [title = std::move(title), pages = std::move(pages), pictures = std::move(pictures)](
          html::RenderContext& ctx, html::Out& out) {
        ctx.TakeChildren();
        std::string visitor = translate::Language(ctx.Request());
        out.Open("h1", {{"class", "visually-hidden"}});
        out.Text(title);
        out.Close("h1");
        bool first = true;
        for (const page::SitePage& page : pages) {
          html::Component link = siteTileLink(page, visitor);
          auto picture = pictures.find(page.CoverImageUID);
          bool refused = picture != pictures.end() && picture->second.refused;
          // A refused cover is handled like a missing one: the link alone, in a box of fixed
          // height.
          if (page.CoverImageUID.empty() || refused) {
            out.Open("div", {{"class", "h-96"}});
            if (Error err = link.Render(ctx, out)) return err;
            out.Close("div");
            continue;
          }
          ctx.SetChildren(std::move(link));
          html::Component tile =
              picture == pictures.end()
                  ? components::ImageTile("/images/" + page.CoverImageUID, page.Title)
                  : components::PictureTile(picture->second, page.Title, first);
          // Reached only by pages that show a cover. If the first page has none and the next two
          // have described ones, the second page gets true and the third false.
          first = false;
          if (Error err = tile.Render(ctx, out)) return err;
        }
        return out.Err();
      });
}

}  // namespace tavelin::pages
