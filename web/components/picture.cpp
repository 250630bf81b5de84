/*
 * Builds responsive picture markup as strings for tiles and for article text. PictureHtml and
 * WithPictures both start from pictureOpen, which leaves the img tag unclosed so that each can add
 * its own alt, loading and closing tags. PictureTile wraps PictureHtml's result in a component
 * that lays its children over it. InlineImages and WithPictures search for the same opening text,
 * so identifiers listed by the first can serve as keys of the described map given to the second.
 */
#include "web/components/picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/platform/html/escape.h"

namespace tavelin::components {
namespace {

constexpr std::string_view kInlineStart = "<img src=\"/images/";
// Every image tag the renderer writes ends so, and its attribute values hold no quote.
constexpr std::string_view kInlineEnd = " loading=\"lazy\">";

// The JPEG a browser without srcset gets: about the width of a phone at twice its density.
int fallbackWidth(const std::vector<int>& widths) {
  // widths must be ascending and not empty. Of 480, 960 and 1440 the search stops at 1440 and the
  // step back yields 960; of 1200 and 1600 none is small enough, so the narrowest, 1200, is taken.
  auto at = std::upper_bound(widths.begin(), widths.end(), 960);
  return at == widths.begin() ? widths.front() : *std::prev(at);
}

std::string srcset(const variants::Picture& picture, const std::vector<int>& widths,
                   pictures::Format format) {
  std::string set;
  for (int width : widths) {
    if (!set.empty()) set += ", ";
    set += fmt::format("{} {}w", variants::Address(picture, width, format), width);
  }
  return set;
}

void appendAttr(std::string& out, std::string_view name, std::string_view value) {
  // An empty value drops the whole attribute, which is why PictureHtml writes alt itself: an empty
  // alt must still appear.
  if (value.empty()) return;
  out += fmt::format(" {}=\"", name);
  html::AppendEscaped(out, value);
  out += '"';
}

// Everything of the picture up to its <img>'s own attributes after src, srcset and the size.
std::string pictureOpen(const variants::Picture& picture, const PictureLook& look) {
  std::string out = "<picture";
  appendAttr(out, "class", look.picture_class);
  out += '>';
  // An SVG scales without loss, so one address does, with no sources, widths or size.
  if (picture.format == pictures::Format::kSvg) {
    out += "<img";
    appendAttr(out, "src", variants::Address(picture, 0, picture.format));
    return out;
  }
  std::vector<int> widths = variants::Widths(picture);
  // Browsers take the first source whose type they support, so AVIF must precede WebP.
  for (pictures::Format format : {pictures::Format::kAvif, pictures::Format::kWebp}) {
    out += "<source";
    appendAttr(out, "type", pictures::MediaType(format));
    appendAttr(out, "srcset", srcset(picture, widths, format));
    appendAttr(out, "sizes", look.sizes);
    out += '>';
  }
  int width = fallbackWidth(widths);
  // Keeps the proportions: 4000 by 3000 at width 960 gives 720. The product is 64-bit against
  // overflow; the lower bounds of 1 prevent division by zero and a height of 0.
  int height = std::max(1, int(std::int64_t(width) * picture.height / std::max(1, picture.width)));
  out += "<img";
  appendAttr(out, "src", variants::Address(picture, width, pictures::Format::kJpeg));
  appendAttr(out, "srcset", srcset(picture, widths, pictures::Format::kJpeg));
  appendAttr(out, "sizes", look.sizes);
  out += fmt::format(" width=\"{}\" height=\"{}\"", width, height);
  return out;
}

}  // namespace

std::string PictureHtml(const variants::Picture& picture, std::string_view alt,
                        const PictureLook& look) {
  std::string out = pictureOpen(picture, look);
  out += " alt=\"";
  html::AppendEscaped(out, alt);
  out += "\" decoding=\"async\"";
  out += look.first ? " fetchpriority=\"high\"" : " loading=\"lazy\"";
  appendAttr(out, "class", look.img_class);
  out += "></picture>";
  return out;
}

html::Component PictureTile(const variants::Picture& picture, std::string alt, bool first) {
  // The markup is built here, once, and owned by the lambda, so picture need not outlive this
  // call.
  return html::NewComponent([markup = PictureHtml(picture, alt,
                                                  {.sizes = kFullWidth,
                                                   .first = first,
                                                   .picture_class = "row-start-1 col-start-1 "
                                                                    "pointer-events-none flex",
                                                   .img_class = "w-full h-96 object-cover"})](
                                html::RenderContext& ctx, html::Out& out) {
    html::Component children = ctx.TakeChildren();
    // Both layers share row 1, column 1, so the later one, the children, lies on top.
    out.Open("div", {{"class", "grid grid-cols-1 grid-rows-1"}});
    out.Raw(markup);
    out.Open("div", {{"class", "row-start-1 col-start-1"}});
    if (Error err = children.Render(ctx, out)) return err;
    out.Close("div");
    out.Close("div");
    return out.Err();
  });
}

std::vector<std::string> InlineImages(std::string_view html) {
  std::vector<std::string> uids;
  for (std::size_t at = html.find(kInlineStart); at != std::string_view::npos;
       at = html.find(kInlineStart, at + 1)) {
    std::size_t start = at + kInlineStart.size();
    std::size_t end = html.find('"', start);
    if (end == std::string_view::npos) break;
    // Repeated images are listed each time, in document order.
    uids.emplace_back(html.substr(start, end - start));
  }
  return uids;
}

std::string WithPictures(std::string_view html, const variants::Described& described) {
  std::string out;
  out.reserve(html.size());
  std::size_t done = 0;
  for (std::size_t at = html.find(kInlineStart); at != std::string_view::npos;
       at = html.find(kInlineStart, done)) {
    std::size_t start = at + kInlineStart.size();
    std::size_t quote = html.find('"', start);
    std::size_t end = quote == std::string_view::npos ? quote : html.find(kInlineEnd, quote);
    // An incomplete tag ends the loop, and the last append copies it and the rest unchanged.
    if (end == std::string_view::npos) break;
    auto picture = described.find(std::string(html.substr(start, quote - start)));
    out.append(html.substr(done, at - done));
    // Input before done is dealt with. Moving it past the tag first lets a refused picture vanish
    // by a plain continue.
    done = end + kInlineEnd.size();
    if (picture == described.end()) {
      out.append(html.substr(at, done - at));
      continue;
    }
    if (picture->second.refused) continue;
    // The renderer's own alt and title stay; loading is the picture's.
    out += pictureOpen(picture->second, {.sizes = kTextColumn});
    // The slice keeps its leading space, which separates it from the attributes pictureOpen wrote.
    out.append(html.substr(quote + 1, end - quote - 1));
    out += " decoding=\"async\" loading=\"lazy\"></picture>";
  }
  out.append(html.substr(done));
  return out;
}

}  // namespace tavelin::components
