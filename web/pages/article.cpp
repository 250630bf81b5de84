/*
 * Builds the article view as a component whose closure owns the page and its pictures, so
 * rendering does not depend on the caller's copies. The text's images are worked in once, when the
 * component is made; language, dates and cover are settled at each render. The title is a block of
 * its own because it goes either into the cover's tile as its children or straight into a plain
 * div. Labels come from one of two constant tables, picked by the visitor's language, while title
 * and text stay in the page's own.
 */
#include "web/pages/article.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/components/translate/links.h"
#include "web/components/image_tile.h"
#include "web/components/picture.h"

namespace tavelin::pages {
namespace {

struct Texts {
  std::string_view published, updated;
  // The note over a text in another language, by that language.
  std::string_view only_german, only_english;
  // Indexed by month number minus one, so January is at 0.
  std::array<std::string_view, 12> months;
  bool day_first;
};

constexpr Texts kGerman{"Veröffentlicht am",
                        "aktualisiert am",
                        "Diese Seite gibt es nur auf Deutsch.",
                        "Diese Seite gibt es nur auf Englisch.",
                        {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                         "September", "Oktober", "November", "Dezember"},
                        true};
constexpr Texts kEnglish{"Published",
                         "updated",
                         "This page is only available in German.",
                         "This page is only available in English.",
                         {"January", "February", "March", "April", "May", "June", "July", "August",
                          "September", "October", "November", "December"},
                         false};

// German is the fallback: an empty or unknown language gets it too.
const Texts& textsFor(std::string_view language) { return language == "en" ? kEnglish : kGerman; }

// "1. Mai 2024" or "May 1, 2024".
std::string dayOf(const frontmatter::Date& date, const Texts& texts) {
  // date.month must be 1 to 12, as the index is not checked: 5 reads entry 4, "Mai" or "May".
  std::string_view month = texts.months[static_cast<std::size_t>(date.month - 1)];
  if (texts.day_first) {
    return std::to_string(date.day) + ". " + std::string(month) + " " + std::to_string(date.year);
  }
  return std::string(month) + " " + std::to_string(date.day) + ", " + std::to_string(date.year);
}

void time(html::Out& out, const frontmatter::Date& date, const Texts& texts) {
  out.Open("time", {{"datetime", date.DateTime()}});
  out.Text(dayOf(date, texts));
  out.Close("time");
}

// When the text was published and updated, as far as its front matter says.
void dates(html::Out& out, const page::SitePage& content, const Texts& texts) {
  // Without this a page with neither date would get an empty paragraph.
  if (!content.date && !content.updated) return;
  out.Open("p", {{"class", "page-dates"}});
  if (content.date) {
    out.Text(std::string(texts.published) + " ");
    time(out, *content.date, texts);
  }
  if (content.updated) {
    // With both dates the line reads "Published May 1, 2024, updated June 3, 2024"; with the
    // second alone it starts at "updated", without the comma.
    out.Text(content.date ? ", " + std::string(texts.updated) + " "
                          : std::string(texts.updated) + " ");
    time(out, *content.updated, texts);
  }
  out.Close("p");
}

// A page with the pictures its cover and text show.
struct Pictured : page::SitePage {
  // Looked up by image UID. An empty map leaves the text as it came and makes the cover a plain
  // tile.
  variants::Described pictures;
};

// The page's cover over children, as a picture when pictures describes it; nothing when it is
// refused.
std::optional<html::Component> coverOf(const Pictured& content) {
  auto picture = content.pictures.find(content.CoverImageUID);
  if (picture == content.pictures.end()) {
    return components::ImageTile("/images/" + content.CoverImageUID, content.Title);
  }
  // The empty result sends the caller down the same path as a page without a cover.
  if (picture->second.refused) return std::nullopt;
  return components::PictureTile(picture->second, content.Title, true);
}

}  // namespace

html::Component Article(page::SitePage text, variants::Described pictures) {
  Pictured content{std::move(text), std::move(pictures)};
  if (!content.pictures.empty()) {
    content.Content = components::WithPictures(content.Content, content.pictures);
  }
  return html::NewComponent([content = std::move(content)](html::RenderContext& ctx,
                                                           html::Out& out) {
    // Children handed to this component are dropped; the ones set further down are meant for the
    // cover.
    ctx.TakeChildren();
    std::string visitor = translate::Language(ctx.Request());
    const Texts& texts = textsFor(visitor);
    // A page that names no language counts as being in the visitor's. With "de" for an "en"
    // visitor, title and article carry lang "de" and the note says, in English, that the page is
    // only available in German.
    bool foreign = !content.language.empty() && content.language != visitor;
    // Holds content by reference, which works because the block is rendered before the enclosing
    // closure returns.
    html::Component title = html::Block([&content, foreign](html::RenderContext&, html::Out& out) {
      constexpr std::string_view kTitleClass =
          "flex items-center justify-center h-full text-3xl font-bold text-shadow-lg text-center "
          "px-4";
      if (foreign) {
        out.Open("h1", {{"lang", content.language}, {"class", kTitleClass}});
      } else {
        out.Open("h1", {{"class", kTitleClass}});
      }
      out.Text(content.Title);
      out.Close("h1");
      return out.Err();
    });
    std::optional<html::Component> cover;
    if (!content.CoverImageUID.empty()) cover = coverOf(content);
    if (!cover) {
      out.Open("div", {{"class", "pt-24"}});
      if (Error err = title.Render(ctx, out)) return err;
      out.Close("div");
    } else {
      // Must come before the cover's Render, which takes the title from the context as its
      // children.
      ctx.SetChildren(std::move(title));
      if (Error err = cover->Render(ctx, out)) return err;
    }
    out.Open("div", {{"class",
                      "flex items-start justify-center pt-8 bg-black min-h-screen px-4 "
                      "md:px-12"}});
    constexpr std::string_view kArticleClass =
        "max-w-3xl w-full min-w-0 prose prose-invert break-words";
    if (foreign) {
      out.Open("article", {{"lang", content.language}, {"class", kArticleClass}});
      // The note sits inside an article marked with the page's language, so it has to name the
      // visitor's again for itself.
      out.Open("p", {{"lang", visitor}, {"class", "page-note"}});
      out.Text(content.language == "en" ? texts.only_english : texts.only_german);
      out.Close("p");
    } else {
      out.Open("article", {{"class", kArticleClass}});
    }
    dates(out, content, texts);
    // Content is already HTML, so it goes out as it is; Text is for plain strings such as the
    // title.
    out.Raw(content.Content);
    out.Close("article");
    out.Close("div");
    return out.Err();
  });
}

}  // namespace tavelin::pages
