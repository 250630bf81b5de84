#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/handler.h"

// The site's languages and the middleware that routes every page address by its language prefix.
namespace tavelin::translate {

using Translations = std::map<std::string, std::string>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  std::string DefaultLanguage() const { return default_language_; }
  // The supported language codes, in no defined order.
  std::vector<std::string> SupportedLanguages() const;
  bool IsSupported(std::string_view code) const;

  // The language for an "Accept-Language" value: the first entry whose tag or base (before "-")
  // is supported, whatever its weight; the default language otherwise.
  std::string detectLanguage(std::string_view header) const;

  // Passes a request whose first path segment is a supported language on to next, with that
  // segment removed from the shared URL path and the language and service in its context;
  // redirects (302) every other request to its path under the visitor's language.
  http::Handler Middleware(http::Handler next) const;

 private:
  friend std::shared_ptr<const Service> New();
  Service() = default;

  std::map<std::string, Translations, std::less<>> translations_;
  std::string default_language_;
};

std::shared_ptr<const Service> New();

}  // namespace tavelin::translate
