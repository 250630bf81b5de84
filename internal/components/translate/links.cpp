/*
 * Builds language-prefixed paths from what the language middleware left in the request context.
 * Path looks up the request's language and hands over to PathForLang, which needs the translation
 * service to recognise a language code at the front of the segments. Both values are optional: a
 * lookup that finds nothing gives a null pointer or an empty string, and the callers carry on with
 * less.
 */
#include "internal/components/translate/links.h"

#include <string_view>

#include "internal/components/translate/context_key.h"
#include "internal/components/translate/translate.h"
#include "internal/platform/log/log.h"
#include "internal/platform/urls/paths.h"

namespace tavelin::translate {
namespace {

// The context holds a pointer to the service, so a lookup yields a pointer to that pointer. The
// type asked for here must stay the one Middleware stores, const Service*.
const Service* serviceOf(const context::Context& ctx) {
  const Service* const* service = ctx.Value<const Service*>(kServiceKey);
  return service ? *service : nullptr;
}

// The context as the ERROR lines show it: which of this component's values it holds.
std::string describe(const context::Context& ctx) {
  std::string language = Language(ctx);
  return std::string("{translationService: ") + (serviceOf(ctx) ? "set" : "absent") +
         ", language: " + (language.empty() ? "absent" : language) + "}";
}

// The non-empty elements joined with "/" and cleaned; "" when none is left.
std::string join(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? joined : urls::CleanPath(joined);
}

}  // namespace

std::string Language(const context::Context& ctx) {
  const std::string* language = ctx.Value<std::string>(kLanguageKey);
  return language ? *language : std::string();
}

std::vector<std::string> SupportedLanguages(const context::Context& ctx) {
  const Service* service = serviceOf(ctx);
  if (service == nullptr) {
    log::Error(
        "could not extract translation service from context for getting supported languages");
    return {};
  }
  return service->SupportedLanguages();
}

std::string Path(const context::Context& ctx, const std::vector<std::string>& segments) {
  return PathForLang(ctx, Language(ctx), segments);
}

std::string PathForLang(const context::Context& ctx, const std::string& lang,
                        const std::vector<std::string>& segments) {
  log::Info("path for lang", {{"path", segments}});
  const Service* service = serviceOf(ctx);
  if (service == nullptr) {
    log::Error("could not extract translation service from context for translating path",
               {{"ctx", describe(ctx)}, {"path", segments}});
    return join({segments.begin(), segments.end()});
  }
  std::vector<std::string_view> elements{lang};
  auto rest = segments.begin();
  // Only the first segment is tested. With lang "en", {"de", "blog"} becomes "en/blog", while
  // {"blog", "de"} becomes "en/blog/de".
  if (rest != segments.end() && service->IsSupported(*rest)) ++rest;
  elements.insert(elements.end(), rest, segments.end());
  return join(elements);
}

}  // namespace tavelin::translate
