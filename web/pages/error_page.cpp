/*
 * Gives the words for an error answer, as plain strings for title and description and as a whole
 * page body. All three functions pick their table through textsFor and split on the same test, 404
 * or not, so they agree as long as the caller passes the language the request has. ErrorPage reads
 * that language itself, at render time.
 */
#include "web/pages/error_page.h"

#include "internal/components/translate/links.h"

namespace tavelin::pages {
namespace {

struct Texts {
  std::string_view not_found_title, not_found, failure_title, failure, home;
};

constexpr Texts kGerman{"Seite nicht gefunden", "Unter dieser Adresse gibt es keine Seite.",
                        "Fehler",
                        "Die Seite kann gerade nicht gezeigt werden. Bitte versuchen Sie es "
                        "später noch einmal.",
                        "Zur Startseite"};
constexpr Texts kEnglish{"Page not found", "There is no page at this address.", "Error",
                         "This page cannot be shown right now. Please try again later.",
                         "To the home page"};

// Only "en" selects English; an empty or unknown language falls back to German.
const Texts& textsFor(std::string_view language) { return language == "en" ? kEnglish : kGerman; }

}  // namespace

std::string ErrorTitle(int status, std::string_view language) {
  const Texts& texts = textsFor(language);
  // Statuses other than 404 share one wording, so 403 and 500 both give "Error" in English.
  return std::string(status == 404 ? texts.not_found_title : texts.failure_title);
}

std::string ErrorText(int status, std::string_view language) {
  const Texts& texts = textsFor(language);
  return std::string(status == 404 ? texts.not_found : texts.failure);
}

html::Component ErrorPage(int status) {
  return html::NewComponent([status](html::RenderContext& ctx, html::Out& out) {
    ctx.TakeChildren();
    std::string language = translate::Language(ctx.Request());
    const Texts& texts = textsFor(language);
    out.Open("div", {{"class",
                      "flex items-start justify-center pt-24 bg-black min-h-screen px-4 "
                      "md:px-12"}});
    out.Open("section", {{"class", "max-w-3xl w-full prose prose-invert"}});
    out.Open("h1");
    out.Text(status == 404 ? texts.not_found_title : texts.failure_title);
    out.Close("h1");
    out.Open("p");
    out.Text(status == 404 ? texts.not_found : texts.failure);
    out.Close("p");
    out.Open("p");
    // For "en" this is "/en"; with no language it is "/" alone.
    std::string home = "/" + language;
    out.Open("a", {html::LinkAttr("href", home)});
    out.Text(texts.home);
    out.Close("a");
    out.Close("p");
    out.Close("section");
    out.Close("div");
    return out.Err();
  });
}

}  // namespace tavelin::pages
