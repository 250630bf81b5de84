/*
 * Builds a link to a page, filling its container with the title centred as a heading.
 */
#include "web/components/tile_link.h"

#include <string>

namespace tavelin::components {

html::Component TileLink(const page::PageHeader& header, std::string_view title_class) {
  // The lambda holds header by reference and title_class as a view, so both must outlive its last
  // run.
  return html::Block([&header, title_class](html::RenderContext&, html::Out& out) {
    std::string href = "/" + header.UID;
    out.Open("a", {{"class", "flex items-center justify-center h-full "},
                   html::LinkAttr("href", href),
                   {"preload", "mouseover"}});
    out.Open("h2", {{"class", title_class}});
    out.Text(header.Title);
    out.Close("h2");
    out.Close("a");
    return out.Err();
  });
}

}  // namespace tavelin::components
